/*
 * Checks decodeArgument, getWallpaper and setWallpaper by what they return and, for the last two,
 * by what they write to standard output and which platform calls they make. The wallpaper tests
 * set the fields of the fake desktop first, run the operation through capture, and then compare
 * the outcome and often the recorded calls. Their fixture gives each test a fresh desktop and
 * finally checks that no platform object is left alive. Cases that differ only in data sit in
 * tables, whose names become part of the test names.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform_double.h"
#include "utils.h"

namespace {

using platform::testing::FakeDesktop;
using platform::testing::fakeDesktop;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

struct Outcome {
    std::int32_t status;
    std::string out;
};

// Runs the operation with standard output redirected and returns its status with the text. Checks
// belong after the call, on the returned Outcome.
template <class Operation>
Outcome capture(Operation operation) {
    ::testing::internal::CaptureStdout();
    const std::int32_t status = operation();
    // Pushes out what stdio still buffers, so the text is complete when the capture is read.
    std::fflush(stdout);
    return {status, ::testing::internal::GetCapturedStdout()};
}

class WithFakeDesktop : public ::testing::Test {
  protected:
    // Replaces settings, recorded calls and the live count together, so nothing carries over from
    // an earlier test.
    void SetUp() override { fakeDesktop() = FakeDesktop{}; }
    // Every platform object is released on every way out.
    void TearDown() override { EXPECT_EQ(fakeDesktop().liveObjects, 0); }
    const std::vector<std::string>& calls() const { return fakeDesktop().calls; }
};

// --- arguments as text ---

struct Decoding {
    // Used as the test name's suffix, so it must be unique in the table and hold only characters
    // that GoogleTest accepts in names.
    const char* name;
    std::string bytes;
    std::string text;
    // GoogleTest finds this by argument-dependent lookup and shows the name in its messages
    // instead of raw bytes.
    friend void PrintTo(const Decoding& value, std::ostream* os) { *os << value.name; }
};

class DecodeArgument : public ::testing::TestWithParam<Decoding> {};

TEST_P(DecodeArgument, ReplacesEachMaximalSubpart) {
    EXPECT_EQ(decodeArgument(GetParam().bytes), GetParam().text);
}

// U+FFFD, the replacement character, in UTF-8.
const std::string fffd = "\xEF\xBF\xBD";

// A started sequence that breaks off gives one replacement: E2 82 before "z" is one. A byte that
// cannot continue the sequence ends it, so ED A0 80 gives three, as A0 may not follow ED, and F4
// 90 80 80 gives four. The literals are split before "b", "c" and "d" because a hex escape would
// take these letters as further digits.
INSTANTIATE_TEST_SUITE_P(
    Bytes, DecodeArgument,
    ::testing::Values(Decoding{"ascii", "-s", "-s"}, Decoding{"empty", "", ""},
                      Decoding{"wellFormed", "caf\xC3\xA9 \xF0\x9F\x8C\x84",
                               "caf\xC3\xA9 \xF0\x9F\x8C\x84"},
                      Decoding{"loneContinuation", "a\x80z", "a" + fffd + "z"},
                      Decoding{"invalidLeadByte", "\xFF\xFE", fffd + fffd},
                      Decoding{"overlongTwoBytes", "\xC0\xAF", fffd + fffd},
                      Decoding{"truncatedThreeBytes", "\xE2\x82z", fffd + "z"},
                      Decoding{"truncatedAtEnd", "a\xF0\x9F\x8C", "a" + fffd},
                      Decoding{"overlongFourBytes", "\xF0\x80\x80z", fffd + fffd + fffd + "z"},
                      Decoding{"surrogate", "\xED\xA0\x80", fffd + fffd + fffd},
                      Decoding{"beyondU10FFFF", "\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},
                      // The Unicode Standard's own example of substituting maximal subparts.
                      Decoding{"standardExample",
                               "a\xF1\x80\x80\xE1\x80\xC2"
                               "b\x80"
                               "c\x80\xBF"
                               "d",
                               "a" + fffd + fffd + fffd + "b" + fffd + "c" + fffd + fffd + "d"}),
    [](const auto& info) { return std::string(info.param.name); });

// --- -g ---

using GetWallpaper = WithFakeDesktop;

// A picture is set on purpose: the exact call list shows that it is not asked for once the screen
// is missing.
TEST_F(GetWallpaper, NoMainScreenNeverAsksForAPicture) {
    fakeDesktop().hasMainScreen = false;
    fakeDesktop().desktopImageURL = "file:///pictures/a.png";
    const Outcome outcome = capture(getWallpaper);
    EXPECT_EQ(outcome.out, "ERROR: No wallpaper found\n");
    EXPECT_EQ(outcome.status, 1);
    EXPECT_THAT(calls(), ElementsAre("sharedWorkspace", "mainScreen"));
}

// A fresh desktop has a main screen but no picture URL, so the calls end with the question for it.
TEST_F(GetWallpaper, NoPictureForTheMainScreen) {
    const Outcome outcome = capture(getWallpaper);
    EXPECT_EQ(outcome.out, "ERROR: Path no found\n");
    EXPECT_EQ(outcome.status, 1);
    EXPECT_THAT(calls(), ElementsAre("sharedWorkspace", "mainScreen", "desktopImageURLForScreen"));
}

// The output and status equal those for no picture at all; only the extra "absoluteString" call
// tells the two cases apart.
TEST_F(GetWallpaper, UrlWithoutAbsoluteTextIsTooShort) {
    fakeDesktop().desktopImageURL = "file:///pictures/a.png";
    fakeDesktop().urlHasAbsoluteString = false;
    const Outcome outcome = capture(getWallpaper);
    EXPECT_EQ(outcome.out, "ERROR: Path no found\n");
    EXPECT_EQ(outcome.status, 1);
    EXPECT_THAT(calls(), ElementsAre("sharedWorkspace", "mainScreen", "desktopImageURLForScreen",
                                     "absoluteString"));
}

struct Location {
    const char* name;
    std::string url;
    std::string line;  // what -g writes, newline included
    std::int32_t status;
    friend void PrintTo(const Location& value, std::ostream* os) { *os << value.name; }
};

// Takes WithParamInterface because the fixture already derives from Test; TestWithParam would
// bring in a second Test base.
class GetWallpaperLocation : public WithFakeDesktop,
                             public ::testing::WithParamInterface<Location> {};

TEST_P(GetWallpaperLocation, RemovesSevenUserPerceivedCharacters) {
    fakeDesktop().desktopImageURL = GetParam().url;
    const Outcome outcome = capture(getWallpaper);
    EXPECT_EQ(outcome.out, GetParam().line);
    EXPECT_EQ(outcome.status, GetParam().status);
}

INSTANTIATE_TEST_SUITE_P(
    Urls, GetWallpaperLocation,
    ::testing::Values(
        Location{"fileUrl", "file:///home/me/Pictures/dune.jpg", "/home/me/Pictures/dune.jpg\n", 0},
        Location{"escapesKept", "file:///my%20pictures/caf%C3%A9.png",
                 "/my%20pictures/caf%C3%A9.png\n", 0},
        Location{"nonAsciiKept", "file:///\xC3\xA9t\xC3\xA9.png", "/\xC3\xA9t\xC3\xA9.png\n", 0},
        Location{"exactlySeven", "file://", "\n", 0},
        Location{"sixIsTooFew", "file:/", "ERROR: Path no found\n", 1},
        Location{"emptyText", "", "ERROR: Path no found\n", 1},
        // e + two combining acute accents is one character.
        Location{"combiningMarks",
                 "e\xCC\x81\xCC\x81"
                 "bcdefg/rest",
                 "/rest\n", 0},
        Location{"crLfIsOneCharacter", "\r\nabcdef/rest", "/rest\n", 0},
        // Seven characters but more than seven code points: the last one is a family emoji.
        Location{"sevenWithZwjSequence", "abcdef\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7", "\n",
                 0},
        Location{"otherScheme", "https://example.org/a.png", "/example.org/a.png\n", 0},
        Location{"hostKept", "file://server/share/a.png", "server/share/a.png\n", 0},
        Location{"lineEndsKept", "file:///a.png\n", "/a.png\n\n", 0}),
    [](const auto& info) { return std::string(info.param.name); });

// --- -s ---

using SetWallpaper = WithFakeDesktop;

TEST_F(SetWallpaper, MissingFileStopsBeforeWorkspaceAndScreen) {
    for (const bool hasMainScreen : {true, false}) {
        // Starts the second round afresh; otherwise the calls of the first would still be in the
        // list.
        SetUp();
        fakeDesktop().hasMainScreen = hasMainScreen;
        const Outcome outcome = capture([] { return setWallpaper("/pictures/gone.png"); });
        EXPECT_EQ(outcome.out, "ERROR: Wallpaper doesn't exist\n");
        EXPECT_EQ(outcome.status, 1);
        // Neither "sharedWorkspace" nor "mainScreen" appears, which is why both rounds expect the
        // same result.
        EXPECT_THAT(calls(), ElementsAre("fileURLWithPath /pictures/gone.png", "defaultManager",
                                         "path", "fileExistsAtPath /pictures/gone.png"));
    }
}

// The status is the only sign of this failure. The calls stop at "mainScreen", so no change is
// attempted.
TEST_F(SetWallpaper, NoMainScreenIsSilent) {
    fakeDesktop().existingFiles = {"/pictures/a.png"};
    fakeDesktop().hasMainScreen = false;
    const Outcome outcome = capture([] { return setWallpaper("/pictures/a.png"); });
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.status, 1);
    EXPECT_THAT(calls(),
                ElementsAre("fileURLWithPath /pictures/a.png", "defaultManager", "path",
                            "fileExistsAtPath /pictures/a.png", "sharedWorkspace", "mainScreen"));
}

TEST_F(SetWallpaper, AcceptedChangeIsSilentAndUsesTheUrlsForm) {
    // The space makes the two forms differ: the path keeps it, while the URL text has "%20".
    fakeDesktop().existingFiles = {"/home/user/my pic.png"};
    const Outcome outcome = capture([] { return setWallpaper("my pic.png"); });
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.status, 0);
    // The existence question gets the URL's path and the change the URL itself.
    EXPECT_THAT(
        calls(),
        ElementsAre("fileURLWithPath my pic.png", "defaultManager", "path",
                    "fileExistsAtPath /home/user/my pic.png", "sharedWorkspace", "mainScreen",
                    "setDesktopImageURL file:///home/user/my%20pic.png with 0 options"));
    EXPECT_EQ(fakeDesktop().desktopImageURL, "file:///home/user/my%20pic.png");
}

TEST_F(SetWallpaper, EmptyPathGoesToThePlatform) {
    // The double turns an empty path into its current directory plus a slash. Listing that as
    // existing lets the call go through, so a check for empty text in setWallpaper itself would
    // show up here.
    fakeDesktop().existingFiles = {"/home/user/"};
    const Outcome outcome = capture([] { return setWallpaper(""); });
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.status, 0);
    // The trailing space is the separator, with the empty path after it.
    EXPECT_EQ(calls().front(), "fileURLWithPath ");
}

// One way for the desktop to refuse: whether it hands back an error, what that error says, and the
// line expected for it. lastCalls holds only the end of the call list.
struct Refusal {
    const char* name;
    bool fillsErrorSlot;
    std::optional<std::string> description;
    std::string line;
    std::vector<std::string> lastCalls;
    friend void PrintTo(const Refusal& value, std::ostream* os) { *os << value.name; }
};

class SetWallpaperRefused : public WithFakeDesktop,
                            public ::testing::WithParamInterface<Refusal> {};

TEST_P(SetWallpaperRefused, WritesTheErrorLine) {
    fakeDesktop().existingFiles = {"/pictures/a.png"};
    fakeDesktop().acceptsChange = false;
    fakeDesktop().refusalFillsErrorSlot = GetParam().fillsErrorSlot;
    fakeDesktop().errorDescription = GetParam().description;
    const Outcome outcome = capture([] { return setWallpaper("/pictures/a.png"); });
    EXPECT_EQ(outcome.out, GetParam().line);
    EXPECT_EQ(outcome.status, 1);
    // Takes as many calls from the end as the case lists, so at least that many must have been
    // recorded.
    const std::vector<std::string> last(calls().end() - GetParam().lastCalls.size(), calls().end());
    EXPECT_EQ(last, GetParam().lastCalls);
    // No picture was set beforehand, so a refused change must leave none.
    EXPECT_EQ(fakeDesktop().desktopImageURL, std::nullopt);
}

const std::string change = "setDesktopImageURL file:///pictures/a.png with 0 options";

// An empty slot prints "nilError", and having the change as the very last call shows that no
// description was asked for. An error without a description is asked, and leaves nothing after the
// two spaces.
INSTANTIATE_TEST_SUITE_P(
    Answers, SetWallpaperRefused,
    ::testing::Values(
        Refusal{"withDescription",
                true,
                "The picture is not a regular file.",
                "ERROR:  The picture is not a regular file.\n",
                {change, "description"}},
        Refusal{"emptySlot", false, std::nullopt, "ERROR:  nilError\n", {"mainScreen", change}},
        Refusal{"noDescription", true, std::nullopt, "ERROR:  \n", {change, "description"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
