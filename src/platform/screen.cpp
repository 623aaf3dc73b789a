// The main screen: the first output of the Wayland compositor, else the X server's default screen.
#include "desktop.h"

namespace platform {

struct Screen::Impl {
    enum class Server { wayland, x11 };
    Server server;
};

std::optional<Screen> Screen::mainScreen() noexcept {
    using enum Impl::Server;
    if (detail::waylandOutputAnswers()) {
        return Screen(std::make_shared<const Impl>(Impl{wayland}));
    }
    if (detail::x11ScreenAnswers()) {
        return Screen(std::make_shared<const Impl>(Impl{x11}));
    }
    return std::nullopt;
}

}  // namespace platform
