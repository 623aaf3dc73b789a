// What the desktop layer's files share. Private to src/platform.
#pragma once

#include <dlfcn.h>
#include <gio/gio.h>

#include <memory>
#include <string>

#include "platform/platform.h"

namespace platform {
namespace detail {

// A deleter that calls the library's own release function.
template <auto release>
struct Release {
    void operator()(auto* object) const noexcept { release(object); }
};

using FilePtr = std::unique_ptr<GFile, Release<g_object_unref>>;
using LibraryPtr = std::unique_ptr<void, Release<dlclose>>;
using TextPtr = std::unique_ptr<gchar, Release<g_free>>;

// Text that GLib hands over; none becomes the empty text.
inline std::string take(gchar* text) {
    const TextPtr owned(text);
    return owned ? std::string(owned.get()) : std::string();
}

// Keeps GLib and GIO off standard error for the rest of the process. Call before any GLib call.
void quietGlib() noexcept;

// A URL whose absolute text is `text` exactly as the desktop stored it.
Url storedUrl(std::string text);

// A function or object of a library opened at run time, or nullptr.
template <typename Symbol>
Symbol* symbolOf(void* library, const char* name) {
    return reinterpret_cast<Symbol*>(dlsym(library, name));
}

// Whether a display server of each kind answers with at least one output or screen.
bool waylandOutputAnswers() noexcept;
bool x11ScreenAnswers() noexcept;

}  // namespace detail

struct Url::Impl {
    std::string text;
    detail::FilePtr file;
};

}  // namespace platform
