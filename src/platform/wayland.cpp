// Whether the Wayland compositor named by the environment has an output.
#include <wayland-client.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

#include "desktop.h"

namespace platform::detail {
namespace {

// libwayland-client is opened only when a compositor is named, so the help text never pays for
// it. The header's inline request wrappers would tie us to its symbols at link time; the two we
// need are spelt out below with the library's own functions.
struct WaylandClient {
    decltype(&wl_display_connect) connect;
    decltype(&wl_display_disconnect) disconnect;
    decltype(&wl_display_roundtrip) roundtrip;
    decltype(&wl_proxy_marshal_flags) marshal;
    decltype(&wl_proxy_get_version) version;
    decltype(&wl_proxy_add_listener) addListener;
    decltype(&wl_proxy_destroy) destroy;
    decltype(&wl_log_set_handler_client) setLogHandler;
    const wl_interface* registryInterface;
};

std::optional<WaylandClient> resolve(void* library) {
    const WaylandClient client{
        symbolOf<decltype(wl_display_connect)>(library, "wl_display_connect"),
        symbolOf<decltype(wl_display_disconnect)>(library, "wl_display_disconnect"),
        symbolOf<decltype(wl_display_roundtrip)>(library, "wl_display_roundtrip"),
        symbolOf<decltype(wl_proxy_marshal_flags)>(library, "wl_proxy_marshal_flags"),
        symbolOf<decltype(wl_proxy_get_version)>(library, "wl_proxy_get_version"),
        symbolOf<decltype(wl_proxy_add_listener)>(library, "wl_proxy_add_listener"),
        symbolOf<decltype(wl_proxy_destroy)>(library, "wl_proxy_destroy"),
        symbolOf<decltype(wl_log_set_handler_client)>(library, "wl_log_set_handler_client"),
        symbolOf<const wl_interface>(library, "wl_registry_interface"),
    };
    if (!client.connect || !client.disconnect || !client.roundtrip || !client.marshal ||
        !client.version || !client.addListener || !client.destroy || !client.setLogHandler ||
        !client.registryInterface) {
        return std::nullopt;
    }
    return client;
}

// wayland-client prints its complaints (no XDG_RUNTIME_DIR, say) on standard error otherwise.
void discard(const char*, va_list) {}

void announce(void* found, wl_registry*, uint32_t, const char* interface, uint32_t) {
    if (std::strcmp(interface, "wl_output") == 0) {
        *static_cast<bool*>(found) = true;
    }
}

void withdraw(void*, wl_registry*, uint32_t) {}

constexpr wl_registry_listener listener{announce, withdraw};

bool hasOutput(const WaylandClient& client) {
    client.setLogHandler(discard);
    const std::unique_ptr<wl_display, void (*)(wl_display*)> display(client.connect(nullptr),
                                                                     client.disconnect);
    if (!display) {
        return false;
    }
    auto* const proxy = reinterpret_cast<wl_proxy*>(display.get());
    // As wl_display_get_registry() would.
    const std::unique_ptr<wl_proxy, void (*)(wl_proxy*)> registry(
        client.marshal(proxy, WL_DISPLAY_GET_REGISTRY, client.registryInterface,
                       client.version(proxy), 0, nullptr),
        client.destroy);
    bool found = false;
    // As wl_registry_add_listener() would.
    if (!registry || client.addListener(registry.get(),
                                        reinterpret_cast<void (**)(void)>(
                                            const_cast<wl_registry_listener*>(&listener)),
                                        &found) != 0) {
        return false;
    }
    return client.roundtrip(display.get()) >= 0 && found;
}

}  // namespace

bool waylandOutputAnswers() noexcept {
    // Without a name from the environment wayland-client would guess "wayland-0".
    if (std::getenv("WAYLAND_DISPLAY") == nullptr && std::getenv("WAYLAND_SOCKET") == nullptr) {
        return false;
    }
    const LibraryPtr library(dlopen("libwayland-client.so.0", RTLD_LAZY | RTLD_LOCAL));
    if (!library) {
        return false;
    }
    const std::optional<WaylandClient> client = resolve(library.get());
    return client && hasOutput(*client);
}

}  // namespace platform::detail
