// A desktop that each test sets up, and that records every call made of it, in order.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace platform::testing {

struct FakeDesktop {
    // What the desktop answers.
    bool hasMainScreen = true;
    std::optional<std::string> desktopImageURL;  // the stored picture's URL text; none: no URL
    bool urlHasAbsoluteString = true;
    std::set<std::string> existingFiles;  // absolute paths
    std::string currentDirectory = "/home/user";
    bool acceptsChange = true;
    bool refusalFillsErrorSlot = true;
    std::optional<std::string> errorDescription;

    // What it was asked: one entry a call, with what it was given.
    std::vector<std::string> calls;
    int liveObjects = 0;
};

// The one desktop of the test binary; a test starts by assigning it a fresh FakeDesktop.
FakeDesktop& fakeDesktop();

}  // namespace platform::testing
