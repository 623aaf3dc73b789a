/*
 * Carries out the tool's get and set commands on top of the platform layer, with the text and
 * output helpers that they and main() share. Getting goes from the workspace and main screen to
 * the stored URL, which is printed without its first seven characters. Setting turns a path into a
 * file URL, checks that the file exists, finds the screen and then asks the workspace for the
 * change. Both return an exit status of 0 or 1, which main() passes through finishOutput(), since
 * stdio may still hold unwritten text.
 */
#include "utils.h"

#include <unicode/brkiter.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>

#include <cstdio>
#include <memory>

#include "platform/platform.h"

std::string decodeArgument(std::string_view bytes) {
    std::string text;
    // Goes through UTF-16 and back: well-formed text returns unchanged, while the byte FF before
    // ".png" returns as EF BF BD before ".png".
    icu::UnicodeString::fromUTF8(icu::StringPiece(bytes.data(), static_cast<int32_t>(bytes.size())))
        .toUTF8String(text);
    return text;
}

std::optional<std::string> removeLeadingCharacters(const std::string& text, std::int32_t count) {
    UErrorCode status = U_ZERO_ERROR;
    // Over UTF-8 the boundaries are byte offsets, so the rest is kept byte for byte.
    const icu::LocalUTextPointer utext(
        utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status));
    // The root locale keeps the count independent of the user's language settings.
    const std::unique_ptr<icu::BreakIterator> characters(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    // ICU calls do nothing once status holds a failure, so one check covers both calls above; it
    // must precede any use of characters, which may be null.
    if (U_FAILURE(status)) {
        return std::nullopt;
    }
    characters->setText(utext.getAlias(), status);
    if (U_FAILURE(status)) {
        return std::nullopt;
    }
    std::int32_t boundary = characters->first();
    for (std::int32_t i = 0; i < count; ++i) {
        boundary = characters->next();
        if (boundary == icu::BreakIterator::DONE) {
            return std::nullopt;
        }
    }
    return text.substr(static_cast<std::size_t>(boundary));
}

void print(std::string_view item) {
    std::fwrite(item.data(), 1, item.size(), stdout);
    std::fputc('\n', stdout);
}

void print(std::string_view first, std::string_view second) {
    std::fwrite(first.data(), 1, first.size(), stdout);
    std::fputc(' ', stdout);
    print(second);
}

std::int32_t finishOutput(std::int32_t status) {
    // fflush() reports on what was still buffered, ferror() on a write that failed earlier; either
    // one turns even a status of 0 into 1.
    if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
        return 1;
    }
    return status;
}

std::int32_t getWallpaper() {
    const platform::Workspace workspace = platform::Workspace::sharedWorkspace();
    const std::optional<platform::Screen> screen = platform::Screen::mainScreen();
    if (!screen) {
        print("ERROR: No wallpaper found");
        return 1;
    }
    const std::optional<platform::Url> url = workspace.desktopImageURLForScreen(*screen);
    if (!url) {
        print("ERROR: Path no found");
        return 1;
    }
    // A file URL with an empty host: "file://" goes, the path stays as escaped.
    const std::optional<std::string> location =
        removeLeadingCharacters(url->absoluteString().value_or(""), 7);
    if (!location) {
        print("ERROR: Path no found");
        return 1;
    }
    print(*location);
    return 0;
}

std::int32_t setWallpaper(const std::string& path) {
    const platform::Url url = platform::Url::fileURLWithPath(path);
    const platform::FileManager fileManager = platform::FileManager::defaultManager();
    // Asks about the absolute path GIO made from the argument; an empty argument gives an empty
    // path, which counts as missing.
    if (!fileManager.fileExistsAtPath(url.path())) {
        print("ERROR: Wallpaper doesn't exist");
        return 1;
    }
    const platform::Workspace workspace = platform::Workspace::sharedWorkspace();
    const std::optional<platform::Screen> screen = platform::Screen::mainScreen();
    // Without a screen the status alone tells of the failure; nothing is printed.
    if (!screen) {
        return 1;
    }
    const platform::DesktopImageOptions options;
    std::optional<platform::Error> error;
    if (workspace.setDesktopImageURL(url, *screen, options, error)) {
        return 0;
    }
    // print() adds a blank of its own, so two blanks follow the colon. "nilError" stands in for a
    // refusal that came without an Error.
    print("ERROR: ", error ? error->description().value_or("") : "nilError");
    return 1;
}
