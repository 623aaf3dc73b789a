// Whether the X server named by the environment has its default screen.
#include <fcntl.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <memory>
#include <optional>

#include "desktop.h"

namespace platform::detail {
namespace {

// libxcb is opened only when asked, so neither a Wayland session nor the help text pays for it.
struct Xcb {
    decltype(&xcb_connect) connect;
    decltype(&xcb_disconnect) disconnect;
    decltype(&xcb_connection_has_error) hasError;
    decltype(&xcb_get_setup) setup;
    decltype(&xcb_setup_roots_iterator) roots;
    decltype(&xcb_screen_next) next;
};

std::optional<Xcb> resolve(void* library) {
    const Xcb xcb{
        symbolOf<decltype(xcb_connect)>(library, "xcb_connect"),
        symbolOf<decltype(xcb_disconnect)>(library, "xcb_disconnect"),
        symbolOf<decltype(xcb_connection_has_error)>(library, "xcb_connection_has_error"),
        symbolOf<decltype(xcb_get_setup)>(library, "xcb_get_setup"),
        symbolOf<decltype(xcb_setup_roots_iterator)>(library, "xcb_setup_roots_iterator"),
        symbolOf<decltype(xcb_screen_next)>(library, "xcb_screen_next"),
    };
    // A library that lacks one of the six functions yields no table at all, so hasDefaultScreen()
    // can call through the pointers without checking them.
    if (!xcb.connect || !xcb.disconnect || !xcb.hasError || !xcb.setup || !xcb.roots || !xcb.next) {
        return std::nullopt;
    }
    return xcb;
}

// libxcb writes a server's refusal ("Authorization required...") straight to descriptor 2.
class StandardErrorSilenced {
  public:
    // saved_ is -1 when the copy cannot be made, as when descriptor 2 is closed; the destructor
    // then closes descriptor 2 instead of restoring it.
    StandardErrorSilenced() noexcept : saved_(fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0)) {
        const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
        // This counts on descriptor 2 being open already, which reserveStandardDescriptors() sees
        // to in main(): null then differs from 2, and closing it leaves descriptor 2 on /dev/null.
        if (null >= 0) {
            dup2(null, STDERR_FILENO);
            close(null);
        }
    }
    ~StandardErrorSilenced() {
        if (saved_ >= 0) {
            dup2(saved_, STDERR_FILENO);
            close(saved_);
        } else {
            close(STDERR_FILENO);
        }
    }
    // A copy would restore and close the same saved_ a second time.
    StandardErrorSilenced(const StandardErrorSilenced&) = delete;
    StandardErrorSilenced& operator=(const StandardErrorSilenced&) = delete;

  private:
    int saved_;
};

using ConnectionPtr = std::unique_ptr<xcb_connection_t, void (*)(xcb_connection_t*)>;

bool hasDefaultScreen(const Xcb& xcb) {
    int screen = 0;
    // Even a failed connection is an object to release.
    const ConnectionPtr connection = [&] {
        // Lives until the lambda returns, so descriptor 2 is back as soon as the connection
        // attempt is over.
        const StandardErrorSilenced silenced;
        return ConnectionPtr(xcb.connect(nullptr, &screen), xcb.disconnect);
    }();
    // A failed connection has no setup data to walk, so this check must come first.
    if (!connection || xcb.hasError(connection.get()) != 0) {
        return false;
    }
    xcb_screen_iterator_t roots = xcb.roots(xcb.setup(connection.get()));
    // For display ":0.1" screen is 1: with two roots, rem goes from 2 to 1 and the screen exists;
    // with one root, rem reaches 0 and it does not.
    for (; screen > 0 && roots.rem > 0; --screen) {
        xcb.next(&roots);
    }
    return roots.rem > 0;
}

}  // namespace

bool x11ScreenAnswers() noexcept {
    const LibraryPtr library(dlopen("libxcb.so.1", RTLD_LAZY | RTLD_LOCAL));
    if (!library) {
        return false;
    }
    // These pointers are good only while library is open; hasDefaultScreen() has released its
    // connection before library goes.
    const std::optional<Xcb> xcb = resolve(library.get());
    return xcb && hasDefaultScreen(*xcb);
}

}  // namespace platform::detail
