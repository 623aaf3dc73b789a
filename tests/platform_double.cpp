/*
 * Implements the platform classes over one in-memory desktop, so code that calls them can run
 * without a real one. Each platform method first records its name, in some cases with what it was
 * given, and then answers from the fields a test has set. The objects hold their Impl through a
 * shared pointer, and the Counted member in each Impl keeps liveObjects in step with the Impls
 * that exist.
 */
#include "platform_double.h"

#include "platform/platform.h"

namespace platform::testing {

FakeDesktop& fakeDesktop() {
    static FakeDesktop desktop;
    return desktop;
}

namespace {

void record(std::string call) {
    fakeDesktop().calls.push_back(std::move(call));
}

// Counts the platform objects alive, so a test can tell that all were released.
struct Counted {
    Counted() { ++fakeDesktop().liveObjects; }
    // Delegates so that a copy counts too. The Impl{...} temporaries below are copied into the
    // shared object: the count goes up by two and drops by one when the temporary dies.
    Counted(const Counted&) : Counted() {}
    Counted& operator=(const Counted&) = default;
    ~Counted() { --fakeDesktop().liveObjects; }
};

// Enough escaping to make a URL's text differ from its path.
std::string escape(const std::string& path) {
    std::string escaped;
    for (const char c : path) {
        if (c == ' ') {
            escaped += "%20";
        } else if (c == '%') {
            // Escaping the percent sign keeps texts distinct: "a b" gives "a%20b", while a literal
            // "a%20b" gives "a%2520b".
            escaped += "%25";
        } else {
            escaped += c;
        }
    }
    return escaped;
}

}  // namespace
}  // namespace platform::testing

namespace platform {

using testing::fakeDesktop;
using testing::record;

struct Url::Impl {
    testing::Counted counted;
    std::string path;
    std::optional<std::string> text;
};

struct FileManager::Impl {
    testing::Counted counted;
};

struct Screen::Impl {
    testing::Counted counted;
};

struct Error::Impl {
    testing::Counted counted;
    std::optional<std::string> description;
};

struct Workspace::Impl {
    testing::Counted counted;
};

Url Url::fileURLWithPath(const std::string& path) noexcept {
    record("fileURLWithPath " + path);
    // Only joins texts and normalizes nothing: "my pic.png" becomes "/home/user/my pic.png" by
    // default, and an empty path becomes "/home/user/".
    const std::string absolute =
        path.starts_with('/') ? path : fakeDesktop().currentDirectory + "/" + path;
    return Url(
        std::make_shared<const Impl>(Impl{{}, absolute, "file://" + testing::escape(absolute)}));
}

std::optional<std::string> Url::absoluteString() const noexcept {
    record("absoluteString");
    return impl().text;
}

std::string Url::path() const noexcept {
    record("path");
    return impl().path;
}

FileManager FileManager::defaultManager() noexcept {
    record("defaultManager");
    return FileManager(std::make_shared<const Impl>());
}

bool FileManager::fileExistsAtPath(const std::string& path) const noexcept {
    record("fileExistsAtPath " + path);
    // Compares the exact text, so a relative path is not resolved against currentDirectory here.
    return fakeDesktop().existingFiles.contains(path);
}

std::optional<Screen> Screen::mainScreen() noexcept {
    record("mainScreen");
    if (!fakeDesktop().hasMainScreen) {
        return std::nullopt;
    }
    return Screen(std::make_shared<const Impl>());
}

std::optional<std::string> Error::description() const noexcept {
    record("description");
    return impl().description;
}

Workspace Workspace::sharedWorkspace() noexcept {
    record("sharedWorkspace");
    return Workspace(std::make_shared<const Impl>());
}

std::optional<Url> Workspace::desktopImageURLForScreen(const Screen&) const noexcept {
    record("desktopImageURLForScreen");
    const testing::FakeDesktop& desktop = fakeDesktop();
    if (!desktop.desktopImageURL) {
        return std::nullopt;
    }
    // Lets a test have a URL that exists but whose absoluteString() is none, which differs from
    // having no URL at all.
    const std::optional<std::string> text =
        desktop.urlHasAbsoluteString ? desktop.desktopImageURL : std::nullopt;
    return Url(std::make_shared<const Url::Impl>(Url::Impl{{}, {}, text}));
}

bool Workspace::setDesktopImageURL(const Url& url, const Screen&,
                                   const DesktopImageOptions& options,
                                   std::optional<Error>& error) const noexcept {
    // Reads the text from the Impl, because calling absoluteString() would add an entry of its own
    // to the calls.
    record("setDesktopImageURL " + url.impl().text.value_or("") + " with " +
           std::to_string(options.size()) + " options");
    // Clears what an earlier call may have left, so a refusal with refusalFillsErrorSlot off
    // returns an empty slot.
    error.reset();
    testing::FakeDesktop& desktop = fakeDesktop();
    if (desktop.acceptsChange) {
        desktop.desktopImageURL = url.impl().text;
        return true;
    }
    if (desktop.refusalFillsErrorSlot) {
        error =
            Error(std::make_shared<const Error::Impl>(Error::Impl{{}, desktop.errorDescription}));
    }
    return false;
}

}  // namespace platform
