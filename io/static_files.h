// The page's files: what a request target names under the web root, and the
// type it is served as. Only regular files that lie under the root, by their
// real path, are found: no ".." or hidden parts, no symbolic link that leads
// out, no directory (the root's own index.html stands for "/").
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace zy::io {

struct StaticFile {
    std::filesystem::path path;  // the real path, under the root
    std::string_view content_type;
};

class StaticFiles {
public:
    // `root` need not exist yet (nothing is found then).
    explicit StaticFiles(std::filesystem::path root) : root_(std::move(root)) {}

    const std::filesystem::path& root() const { return root_; }
    bool root_exists() const;

    // The file for an HTTP request target ("/js/app.mjs?v=2"), or nothing: the
    // answer is then 404, whatever the reason.
    std::optional<StaticFile> find(std::string_view target) const;

    // The type of a served file by its name's ending; nothing for the endings
    // that are not served.
    static std::optional<std::string_view> content_type(const std::filesystem::path& name);

private:
    std::filesystem::path root_;
};

}  // namespace zy::io
