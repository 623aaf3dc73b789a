// URLs and files of the real desktop layer: what GIO makes of a path, and what exists.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/platform.h"

namespace fs = std::filesystem;

namespace {

// Runs in a fresh current directory, for the relative paths.
class InTemporaryDirectory : public testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "scenik-url-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        previous_ = fs::current_path();
        fs::current_path(pattern);
        // As getcwd gives it, which is what GIO puts in front of a relative path.
        directory_ = fs::current_path();
    }
    void TearDown() override {
        fs::current_path(previous_);
        std::error_code ignored;
        fs::remove_all(directory_, ignored);
    }
    const std::string& directory() const { return directory_.native(); }

  private:
    fs::path directory_;
    fs::path previous_;
};

struct PathCase {
    const char* argument;
    bool relative;     // the current directory goes in front of the two below
    const char* uri;   // after "file://"
    const char* path;  // as url.path() gives it back
};

const PathCase pathCases[] = {
    {"pic.png", true, "/pic.png", "/pic.png"},
    {"a b/é#?%.png", true, "/a%20b/%C3%A9%23%3F%25.png", "/a b/é#?%.png"},
    {"/srv//x/./y.png", false, "/srv/x/y.png", "/srv/x/y.png"},
    // A URL's text is only a path like any other here.
    {"file:///x.png", true, "/file:/x.png", "/file:/x.png"},
};

using FileUrl = InTemporaryDirectory;

TEST_F(FileUrl, IsAbsoluteAndEscaped) {
    for (const PathCase& c : pathCases) {
        SCOPED_TRACE(c.argument);
        const std::string prefix = c.relative ? directory() : "";
        const platform::Url url = platform::Url::fileURLWithPath(c.argument);
        EXPECT_EQ(url.absoluteString(), "file://" + prefix + c.uri);
        EXPECT_EQ(url.path(), prefix + c.path);
    }
}

TEST_F(FileUrl, OfTheEmptyTextHasTheEmptyPath) {
    const platform::Url url = platform::Url::fileURLWithPath("");
    EXPECT_EQ(url.path(), "");
    EXPECT_EQ(url.absoluteString().value_or("none"), "");
    EXPECT_FALSE(platform::FileManager::defaultManager().fileExistsAtPath(url.path()));
}

using FileExists = InTemporaryDirectory;

TEST_F(FileExists, FollowsSymbolicLinks) {
    std::ofstream("file.png") << "x";
    fs::create_directory("folder");
    fs::create_symlink("file.png", "link");
    fs::create_symlink("missing.png", "dangling");
    fs::create_symlink("loop", "loop");
    const struct {
        const char* path;
        bool exists;
    } cases[] = {
        {"file.png", true}, {"folder", true},  {"link", true}, {"dangling", false},
        {"loop", false},    {"absent", false}, {"", false},
    };
    const platform::FileManager files = platform::FileManager::defaultManager();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(files.fileExistsAtPath(c.path), c.exists);
        if (*c.path != '\0') {
            EXPECT_EQ(files.fileExistsAtPath(directory() + "/" + c.path), c.exists);
        }
    }
}

}  // namespace
