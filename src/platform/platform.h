// The few desktop services the tool needs. Each object lives for one call and is released when
// its last copy goes; no call throws. All texts are UTF-8.
#pragma once

#include <any>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace platform {

using DesktopImageOptionKey = std::string;
using DesktopImageOptions = std::map<DesktopImageOptionKey, std::any>;

class Url {
  public:
    struct Impl;
    explicit Url(std::shared_ptr<const Impl> impl) noexcept : impl_(std::move(impl)) {}

    // Relative paths are taken against the current directory.
    static Url fileURLWithPath(const std::string& path) noexcept;
    std::optional<std::string> absoluteString() const noexcept;
    std::string path() const noexcept;

    const Impl& impl() const noexcept { return *impl_; }

  private:
    std::shared_ptr<const Impl> impl_;
};

class FileManager {
  public:
    struct Impl;
    explicit FileManager(std::shared_ptr<const Impl> impl) noexcept : impl_(std::move(impl)) {}

    static FileManager defaultManager() noexcept;
    bool fileExistsAtPath(const std::string& path) const noexcept;

    const Impl& impl() const noexcept { return *impl_; }

  private:
    std::shared_ptr<const Impl> impl_;
};

class Screen {
  public:
    struct Impl;
    explicit Screen(std::shared_ptr<const Impl> impl) noexcept : impl_(std::move(impl)) {}

    static std::optional<Screen> mainScreen() noexcept;

    const Impl& impl() const noexcept { return *impl_; }

  private:
    std::shared_ptr<const Impl> impl_;
};

class Error {
  public:
    struct Impl;
    explicit Error(std::shared_ptr<const Impl> impl) noexcept : impl_(std::move(impl)) {}

    std::optional<std::string> description() const noexcept;

    const Impl& impl() const noexcept { return *impl_; }

  private:
    std::shared_ptr<const Impl> impl_;
};

class Workspace {
  public:
    struct Impl;
    explicit Workspace(std::shared_ptr<const Impl> impl) noexcept : impl_(std::move(impl)) {}

    static Workspace sharedWorkspace() noexcept;
    std::optional<Url> desktopImageURLForScreen(const Screen& screen) const noexcept;
    // On refusal the answer is false and `error` may hold why; it is emptied first.
    bool setDesktopImageURL(const Url& url, const Screen& screen,
                            const DesktopImageOptions& options,
                            std::optional<Error>& error) const noexcept;

    const Impl& impl() const noexcept { return *impl_; }

  private:
    std::shared_ptr<const Impl> impl_;
};

}  // namespace platform
