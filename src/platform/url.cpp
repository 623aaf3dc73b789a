// URLs and files, the way GIO names and finds them.
#include <sys/stat.h>

#include "desktop.h"

namespace platform {

struct FileManager::Impl {};

namespace detail {

Url storedUrl(std::string text) {
    quietGlib();
    FilePtr file(g_file_new_for_uri(text.c_str()));
    return Url(std::make_shared<const Url::Impl>(Url::Impl{std::move(text), std::move(file)}));
}

}  // namespace detail

Url Url::fileURLWithPath(const std::string& path) noexcept {
    detail::quietGlib();
    // GIO makes the path absolute and escapes it; the empty text gives neither URI nor path.
    detail::FilePtr file(g_file_new_for_path(path.c_str()));
    std::string text = detail::take(g_file_get_uri(file.get()));
    return Url(std::make_shared<const Impl>(Impl{std::move(text), std::move(file)}));
}

std::optional<std::string> Url::absoluteString() const noexcept {
    return impl_->text;
}

std::string Url::path() const noexcept {
    return detail::take(g_file_get_path(impl_->file.get()));
}

FileManager FileManager::defaultManager() noexcept {
    return FileManager(std::make_shared<const Impl>());
}

bool FileManager::fileExistsAtPath(const std::string& path) const noexcept {
    // stat follows symbolic links, so a dangling one does not exist.
    struct stat status {};
    return !path.empty() && stat(path.c_str(), &status) == 0;
}

}  // namespace platform
