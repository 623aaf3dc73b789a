// The workspace on the desktop's own settings store, through GSettings.
#include <cstdlib>
#include <mutex>
#include <string_view>
#include <vector>

#include "desktop.h"

namespace platform {

namespace detail {
namespace {

// What GLib warned about, kept so that a change can tell whether it reached the store: dconf
// reports a failed commit in no other way.
class GlibWarnings {
  public:
    void keep(std::string message) {
        const std::lock_guard lock(mutex_);
        messages_.push_back(std::move(message));
    }
    std::size_t count() const {
        const std::lock_guard lock(mutex_);
        return messages_.size();
    }
    std::optional<std::string> firstSince(std::size_t mark) const {
        const std::lock_guard lock(mutex_);
        if (messages_.size() <= mark) {
            return std::nullopt;
        }
        return messages_[mark];
    }

  private:
    mutable std::mutex mutex_;
    std::vector<std::string> messages_;
};

// Never destroyed: GLib's own threads may still log while the process exits.
GlibWarnings& glibWarnings() {
    static GlibWarnings* const warnings = new GlibWarnings;
    return *warnings;
}

std::string messageOf(const GLogField* fields, gsize count) {
    for (gsize i = 0; i < count; ++i) {
        if (std::string_view(fields[i].key) == "MESSAGE" && fields[i].value != nullptr) {
            const auto* text = static_cast<const char*>(fields[i].value);
            return fields[i].length < 0
                       ? std::string(text)
                       : std::string(text, static_cast<std::size_t>(fields[i].length));
        }
    }
    return {};
}

GLogWriterOutput keepOffStandardError(GLogLevelFlags level, const GLogField* fields, gsize count,
                                      gpointer) {
    constexpr int problems = G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING;
    if ((level & problems) != 0) {
        try {
            glibWarnings().keep(messageOf(fields, count));
        } catch (...) {
            // Out of memory: the warning is lost, and still nothing reaches standard error.
        }
    }
    return G_LOG_WRITER_HANDLED;
}

using SchemaPtr = std::unique_ptr<GSettingsSchema, Release<g_settings_schema_unref>>;
using SchemaKeyPtr = std::unique_ptr<GSettingsSchemaKey, Release<g_settings_schema_key_unref>>;
using SettingsPtr = std::unique_ptr<GSettings, Release<g_object_unref>>;
using BackendPtr = std::unique_ptr<GSettingsBackend, Release<g_object_unref>>;
using FileInfoPtr = std::unique_ptr<GFileInfo, Release<g_object_unref>>;

// Where a desktop keeps its picture.
struct Background {
    const char* schema;
    const char* key;
    const char* darkKey;  // the picture for the dark style, or nullptr
    bool holdsPath;       // a plain path, not a URI
};

constexpr Background gnome{"org.gnome.desktop.background", "picture-uri", "picture-uri-dark",
                           false};
constexpr Background cinnamon{"org.cinnamon.desktop.background", "picture-uri", nullptr, false};
constexpr Background mate{"org.mate.background", "picture-filename", nullptr, true};

const Background* backgroundOf(std::string_view desktop) {
    constexpr std::pair<std::string_view, const Background*> known[] = {
        {"GNOME", &gnome},    {"Unity", &gnome},         {"Budgie", &gnome},
        {"Pantheon", &gnome}, {"X-Cinnamon", &cinnamon}, {"MATE", &mate},
    };
    for (const auto& [name, background] : known) {
        if (name == desktop) {
            return background;
        }
    }
    return nullptr;
}

// The first desktop of XDG_CURRENT_DESKTOP that we know; GNOME's keys where there is none.
Background currentBackground() {
    const char* variable = std::getenv("XDG_CURRENT_DESKTOP");
    std::string_view desktops = variable != nullptr ? variable : "";
    while (!desktops.empty()) {
        const std::size_t colon = desktops.find(':');
        if (const Background* background = backgroundOf(desktops.substr(0, colon))) {
            return *background;
        }
        desktops.remove_prefix(colon == std::string_view::npos ? desktops.size() : colon + 1);
    }
    return gnome;
}

// GLib aborts on a schema or key it does not know, so each is looked up first.
SchemaPtr lookUpSchema(const char* id) {
    // None at all where no schema is installed; not ours to release.
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    return SchemaPtr(source != nullptr ? g_settings_schema_source_lookup(source, id, TRUE)
                                       : nullptr);
}

bool hasTextKey(GSettingsSchema* schema, const char* key) {
    if (key == nullptr || !g_settings_schema_has_key(schema, key)) {
        return false;
    }
    const SchemaKeyPtr schemaKey(g_settings_schema_get_key(schema, key));
    return g_variant_type_equal(g_settings_schema_key_get_value_type(schemaKey.get()),
                                G_VARIANT_TYPE_STRING);
}

// None for a relocatable schema, which GLib would abort on without a path.
SettingsPtr settingsOf(GSettingsSchema* schema) {
    if (g_settings_schema_get_path(schema) == nullptr) {
        return nullptr;
    }
    return SettingsPtr(g_settings_new_full(schema, nullptr, nullptr));
}

std::string textOf(GSettings* settings, const char* key) {
    return take(g_settings_get_string(settings, key));
}

// The installed settings of a desktop's picture: the keys it really has.
struct PictureSettings {
    SettingsPtr settings;
    std::vector<const char*> keys;  // the light key first
    bool holdsPath;
};

std::optional<PictureSettings> openPicture(const Background& background) {
    const SchemaPtr schema = lookUpSchema(background.schema);
    if (!schema || !hasTextKey(schema.get(), background.key)) {
        return std::nullopt;
    }
    SettingsPtr settings = settingsOf(schema.get());
    if (!settings) {
        return std::nullopt;
    }
    std::vector<const char*> keys{background.key};
    if (hasTextKey(schema.get(), background.darkKey)) {
        keys.push_back(background.darkKey);
    }
    return PictureSettings{std::move(settings), std::move(keys), background.holdsPath};
}

bool prefersDark() {
    const SchemaPtr schema = lookUpSchema("org.gnome.desktop.interface");
    if (!schema || !hasTextKey(schema.get(), "color-scheme")) {
        return false;
    }
    const SettingsPtr settings = settingsOf(schema.get());
    return settings && textOf(settings.get(), "color-scheme") == "prefer-dark";
}

std::optional<std::string> unusablePicture(GFile* file) {
    const FileInfoPtr info(
        g_file_query_info(file, G_FILE_ATTRIBUTE_STANDARD_TYPE "," G_FILE_ATTRIBUTE_ACCESS_CAN_READ,
                          G_FILE_QUERY_INFO_NONE, nullptr, nullptr));
    if (!info) {
        return "The wallpaper file cannot be read.";
    }
    if (g_file_info_get_file_type(info.get()) != G_FILE_TYPE_REGULAR) {
        return "The wallpaper is not a regular file.";
    }
    if (!g_file_info_get_attribute_boolean(info.get(), G_FILE_ATTRIBUTE_ACCESS_CAN_READ)) {
        return "The wallpaper file cannot be read.";
    }
    return std::nullopt;
}

bool keptInMemoryOnly(GSettings* settings) {
    GSettingsBackend* raw = nullptr;
    g_object_get(settings, "backend", &raw, nullptr);
    const BackendPtr backend(raw);
    return backend &&
           std::string_view(G_OBJECT_TYPE_NAME(backend.get())) == "GMemorySettingsBackend";
}

constexpr const char* locked = "The desktop background setting is locked.";

// All keys in one change, so no reader sees the light and dark pictures disagree.
bool change(GSettings* settings, const std::vector<const char*>& keys, const std::string& value) {
    for (const char* key : keys) {
        if (!g_settings_set_string(settings, key, value.c_str())) {
            return false;
        }
    }
    g_settings_apply(settings);
    return true;
}

std::optional<std::string> store(const PictureSettings& picture, const std::string& value) {
    const std::size_t mark = glibWarnings().count();
    GSettings* settings = picture.settings.get();
    g_settings_delay(settings);
    // dconf wakes g_settings_sync() before it warns that a change failed. A second, identical
    // change is dropped by dconf-service, but is answered only after the first one's warning.
    if (!change(settings, picture.keys, value) || !change(settings, picture.keys, value)) {
        return glibWarnings().firstSince(mark).value_or(locked);
    }
    g_settings_sync();
    return glibWarnings().firstSince(mark);
}

// Why the picture did not become the desktop's, or none once the store holds it.
std::optional<std::string> makeDesktopPicture(const Background& background, const Url::Impl& url) {
    if (auto unusable = unusablePicture(url.file.get())) {
        return unusable;
    }
    const std::optional<PictureSettings> picture = openPicture(background);
    if (!picture) {
        return "The background settings of this desktop are not installed.";
    }
    for (const char* key : picture->keys) {
        if (!g_settings_is_writable(picture->settings.get(), key)) {
            return locked;
        }
    }
    if (keptInMemoryOnly(picture->settings.get())) {
        return "The settings are kept in memory only, so the change would be lost.";
    }
    return store(*picture, picture->holdsPath ? take(g_file_get_path(url.file.get())) : url.text);
}

}  // namespace

void quietGlib() noexcept {
    static const bool installed = [] {
        g_log_set_writer_func(keepOffStandardError, nullptr, nullptr);
        return true;
    }();
    static_cast<void>(installed);
}

}  // namespace detail

struct Workspace::Impl {
    detail::Background background;
};

struct Error::Impl {
    std::string description;
};

Workspace Workspace::sharedWorkspace() noexcept {
    return Workspace(std::make_shared<const Impl>(Impl{detail::currentBackground()}));
}

std::optional<Url> Workspace::desktopImageURLForScreen(const Screen&) const noexcept {
    detail::quietGlib();
    const std::optional<detail::PictureSettings> picture = detail::openPicture(impl_->background);
    if (!picture) {
        return std::nullopt;
    }
    const bool dark = picture->keys.size() > 1 && detail::prefersDark();
    std::string value = detail::textOf(picture->settings.get(), picture->keys[dark ? 1 : 0]);
    if (picture->holdsPath) {
        // Relative or empty: no URI.
        value = detail::take(g_filename_to_uri(value.c_str(), nullptr, nullptr));
    }
    if (value.empty()) {
        return std::nullopt;
    }
    return detail::storedUrl(std::move(value));
}

bool Workspace::setDesktopImageURL(const Url& url, const Screen&, const DesktopImageOptions&,
                                   std::optional<Error>& error) const noexcept {
    error.reset();
    detail::quietGlib();
    std::optional<std::string> refusal = detail::makeDesktopPicture(impl_->background, url.impl());
    if (refusal) {
        error = Error(std::make_shared<const Error::Impl>(Error::Impl{std::move(*refusal)}));
        return false;
    }
    return true;
}

std::optional<std::string> Error::description() const noexcept {
    return impl_->description;
}

}  // namespace platform
