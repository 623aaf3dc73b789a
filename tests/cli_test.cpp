// The built tool run as a process, the way a shell or a script runs it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "process.h"

namespace {

namespace fs = std::filesystem;

// The text ends in an empty line because helpText closes with a line break and print() adds
// another. It is spelt out apart from main.cpp, so a change to the help must be made in both
// places.
const std::string helpOutput =
    "\n"
    " scenik (v0.1): get and set the desktop wallpaper of the current workspace.\n"
    "\n"
    " Usage:\tscenik [options]\n"
    "\n"
    " Options:\n"
    " -h, --help\t\t\tprint help\n"
    " -g      \t\t\tget the current wallpaper\n"
    " -s [path]\t\t\tset a wallpaper\n"
    "\n";

// A scratch directory, and an environment with no display, no session bus and settings kept in
// memory, so nothing here can reach the desktop of whoever runs the tests.
class Cli : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp() replaces the six X characters in place, so it needs a writable string, which
        // afterwards holds the real name.
        std::string pattern = (fs::temp_directory_path() / "scenik-cli-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        directory = pattern;
        fs::create_directories(directory / "config");
        fs::create_directories(directory / "runtime");
        // XDG_RUNTIME_DIR is expected to be open to its owner alone.
        fs::permissions(directory / "runtime", fs::perms::owner_all);
    }
    void TearDown() override { fs::remove_all(directory); }

    // Puts the program name in front, which main() drops again, so tests list just the options.
    process::Result scenik(const std::vector<std::string>& arguments,
                           process::Output output = process::Output::capture) const {
        std::vector<std::string> argv{"scenik"};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return runWithArgv(argv, output);
    }

    process::Result runWithArgv(const std::vector<std::string>& argv,
                                process::Output output = process::Output::capture) const {
        // The memory backend is a second guard: even if a screen did answer, keptInMemoryOnly()
        // would refuse the change before anything is stored.
        return process::run(
            {SCENIK_BINARY, argv,
             process::currentEnvironment(
                 {"DISPLAY", "WAYLAND_DISPLAY", "WAYLAND_SOCKET", "GSETTINGS_BACKEND=memory",
                  "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (directory / "no-bus").string(),
                  "XDG_CONFIG_HOME=" + (directory / "config").string(),
                  "XDG_RUNTIME_DIR=" + (directory / "runtime").string()}),
             directory.string(), output});
    }

    // Tests name these files by relative paths, which resolve against the scratch directory.
    void touch(const std::string& name) const { std::ofstream(directory / name) << "picture"; }

    fs::path directory;
};

void expectResult(const process::Result& result, const std::string& out, int status) {
    EXPECT_EQ(result.out, out);
    EXPECT_EQ(result.status, status);
    // Checked for each run, so a message that a library prints by itself fails the test too.
    EXPECT_EQ(result.err, "");
}

TEST_F(Cli, HelpForEveryWayOfAskingAndNotAsking) {
    // main() compares the whole first argument byte for byte after decoding, and looks no further
    // unless it is "-s" or "-g". So "-gs" is not split, look-alike dashes do not count, and
    // "-\xFFg" does not shrink to "-g", because the bad byte is replaced and not dropped.
    const std::vector<std::vector<std::string>> cases{
        {},
        {"-h"},
        {"--help"},
        {"-h", "-g"},
        {"--help", "-s", "a.png"},
        // Unknown first arguments are no error.
        {""},
        {"-"},
        {"--"},
        {"-H"},
        {"-G"},
        {"-S", "a.png"},
        {"-help"},
        {"--hel"},
        {"--HELP"},
        {"-h "},
        {" -g"},
        {"-s=a.png"},
        {"-sa.png"},
        {"-gs"},
        {"-sg", "a.png"},
        {"a.png", "-g"},
        {"help"},
        {"\xE2\x80\x90g"},           // hyphen
        {"\xE2\x88\x92g"},           // minus sign
        {"-\xEF\xBD\x87"},           // full-width g
        {"\xEF\xBC\x8Ds", "a.png"},  // full-width hyphen-minus
        {"-\xFFg"},
        {"-g\xC0"},
    };
    for (const std::vector<std::string>& arguments : cases) {
        // Names the failing case, since all of them share the assertion below.
        SCOPED_TRACE(::testing::PrintToString(arguments));
        expectResult(scenik(arguments), helpOutput, 0);
    }
}

TEST_F(Cli, HelpWithoutEvenAProgramName) {
    // With an empty list main() has no name to erase. Where the kernel supplies an empty name
    // instead, main() erases that, and the help text comes either way.
    expectResult(runWithArgv({}), helpOutput, 0);
}

TEST_F(Cli, SetNeedsExactlyOnePath) {
    touch("a.png");
    // main() wants a size of 2 with "-s" itself counted; these lists have 1, 3 and 4. The file
    // exists, so a missing picture cannot be the cause of the status.
    for (const std::vector<std::string>& arguments : std::vector<std::vector<std::string>>{
             {"-s"}, {"-s", "a.png", "a.png"}, {"-s", "-g", "-h", "a.png"}}) {
        SCOPED_TRACE(::testing::PrintToString(arguments));
        expectResult(scenik(arguments), "No wallpaper path introduced...\n", 1);
    }
}

TEST_F(Cli, GetIgnoresWhatFollows) {
    for (const std::vector<std::string>& arguments : std::vector<std::vector<std::string>>{
             {"-g"}, {"-g", "-h"}, {"-g", "-s", "a.png", "b.png"}}) {
        SCOPED_TRACE(::testing::PrintToString(arguments));
        // This is the message for a missing screen, so it also shows that "-g" was acted on and
        // the help text was not chosen.
        expectResult(scenik(arguments), "ERROR: No wallpaper found\n", 1);
    }
}

// Without a display the change stops at the main screen, silently, once the file is found.
TEST_F(Cli, SetTakesTheOneArgumentWhateverItHolds) {
    // Files named like options show that the argument after "-s" is taken as a path: finding them
    // gives silence, not the help text or the message about a missing file.
    touch("-g");
    touch("-h");
    expectResult(scenik({"-s", "-g"}), "", 1);
    expectResult(scenik({"-s", "-h"}), "", 1);
    // Each test has a directory of its own, so the "a.png" made in another test is not here.
    expectResult(scenik({"-s", "a.png"}), "ERROR: Wallpaper doesn't exist\n", 1);
    expectResult(scenik({"-s", ""}), "ERROR: Wallpaper doesn't exist\n", 1);
}

TEST_F(Cli, IllFormedPathReachesTheChangeReplaced) {
    // The file's name holds the raw byte FF, but decodeArgument() turns that byte of the argument
    // into EF BF BD, so the two names differ. Once a file with the replaced name exists, the same
    // argument finds it.
    touch("\xFF.png");
    expectResult(scenik({"-s", "\xFF.png"}), "ERROR: Wallpaper doesn't exist\n", 1);
    touch("\xEF\xBF\xBD.png");
    expectResult(scenik({"-s", "\xFF.png"}), "", 1);
}

// A write that fails is a failed run, not a success with nothing to show.
TEST_F(Cli, UnwritableOutputFails) {
    for (const process::Output output : {process::Output::full, process::Output::closed}) {
        for (const std::vector<std::string>& arguments :
             std::vector<std::vector<std::string>>{{}, {"-h"}, {"-x"}, {"-s"}, {"-g"}}) {
            SCOPED_TRACE(::testing::PrintToString(arguments));
            expectResult(scenik(arguments, output), "", 1);
        }
    }
}

}  // namespace
