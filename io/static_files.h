// The page's files: what a request target names under the web root, opened,
// and the type it is served as. Only regular files beneath the root are found:
// no ".." or hidden parts in the target, no symbolic link that leads out of the
// root or is absolute, no directory (the root's own index.html stands for "/").
// The file is opened from the root's descriptor (open_beneath), so no change to
// the tree between a look and the open can lead it out.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "io/unique_fd.h"

namespace zy::io {

struct StaticFile {
    UniqueFd file;  // open to read
    std::uint64_t size;
    std::string_view content_type;
};

class StaticFiles {
public:
    // `root` need not exist yet (nothing is found then).
    explicit StaticFiles(std::filesystem::path root) : root_(std::move(root)) {}

    const std::filesystem::path& root() const { return root_; }
    bool root_exists() const;

    // The file for an HTTP request target ("/js/app.mjs?v=2"), or nothing: the
    // answer is then 404, whatever the reason. The type goes by the ending of
    // the name asked for.
    std::optional<StaticFile> find(std::string_view target) const;

    // The type of a served file by its name's ending; nothing for the endings
    // that are not served.
    static std::optional<std::string_view> content_type(const std::filesystem::path& name);

private:
    std::filesystem::path root_;
};

}  // namespace zy::io
