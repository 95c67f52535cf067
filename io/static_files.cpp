/*
 * Turns a request target into an open file with its size and type. The target is decoded, then
 * split and checked, then matched to a type by its ending, and only after that is the disk
 * touched. The order matters: the checks must see the decoded names, the same ones that are
 * opened. A failure at any step gives the same empty result, with no reason attached.
 */
#include "io/static_files.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <string>
#include <system_error>
#include <utility>

#include "io/open_beneath.h"

namespace zy::io {
namespace {

namespace fs = std::filesystem;

struct TypeByEnding {
    std::string_view ending;
    std::string_view type;
};

constexpr std::array<TypeByEnding, 17> kTypes{{
    {".html", "text/html; charset=utf-8"},
    {".js", "text/javascript; charset=utf-8"},
    {".mjs", "text/javascript; charset=utf-8"},
    {".css", "text/css; charset=utf-8"},
    {".json", "application/json"},
    {".map", "application/json"},
    {".txt", "text/plain; charset=utf-8"},
    {".png", "image/png"},
    {".svg", "image/svg+xml"},
    {".ico", "image/x-icon"},
    {".jpg", "image/jpeg"},
    {".gif", "image/gif"},
    {".webp", "image/webp"},
    {".woff2", "font/woff2"},
    {".wasm", "application/wasm"},
    {".glb", "model/gltf-binary"},
    {".gltf", "model/gltf+json"},
}};

// The value of a hex digit in either case, or -1, which decoded_path takes as a bad escape.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The path of a target with its %XX escapes undone; nothing for a bad escape.
std::optional<std::string> decoded_path(std::string_view target) {
    // The query and fragment go before decoding, so an escaped "%3F" stays part of the file's
    // name.
    target = target.substr(0, target.find_first_of("?#"));
    std::string out;
    out.reserve(target.size());
    for (std::size_t i = 0; i < target.size(); ++i) {
        if (target[i] != '%') {
            out += target[i];
            continue;
        }
        // Both digits must lie within the target: in "/a%2" the escape starts at 2, and 2 + 2
        // reaches the size of 4.
        if (i + 2 >= target.size()) return std::nullopt;
        const int high = hex_digit(target[i + 1]);
        const int low = hex_digit(target[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        // "%2e" gives 2 * 16 + 14 = 46, a dot. Decoding happens once, so "%252e" becomes the plain
        // text "%2e".
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return out;
}

// The parts of a decoded path, relative to the root; nothing when one part is
// "..", ".", hidden (".git"), or holds a byte no file name here needs.
std::optional<fs::path> relative_path(std::string_view path) {
    if (!path.starts_with('/')) return std::nullopt;
    fs::path relative;
    std::size_t start = 1;
    // The start may equal the size, after a final slash or for "/" alone; the part is then empty
    // and is skipped, as between doubled slashes.
    while (start <= path.size()) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        const std::string_view part = path.substr(start, end - start);
        if (!part.empty()) {
            if (part.starts_with('.')) return std::nullopt;
            if (std::any_of(part.begin(), part.end(), [](char c) { return c == '\\' || c == '\0'; }))
                return std::nullopt;
            relative /= std::string(part);
        }
        start = end + 1;
    }
    // "/" becomes "index.html" and "/docs/" becomes "docs/index.html". "/docs" has no ending, so
    // find() gives nothing for it.
    if (path.ends_with('/')) relative /= "index.html";
    return relative;
}

}  // namespace

bool StaticFiles::root_exists() const {
    std::error_code error;
    return fs::is_directory(root_, error);
}

std::optional<std::string_view> StaticFiles::content_type(const fs::path& name) {
    // The last ending counts, with its case: "app.js.map" goes by ".map", and ".HTML" is not in
    // the table.
    const std::string ending = name.extension().string();
    for (const TypeByEnding& t : kTypes)
        if (t.ending == ending) return t.type;
    return std::nullopt;
}

std::optional<StaticFile> StaticFiles::find(std::string_view target) const {
    const std::optional<std::string> path = decoded_path(target);
    if (!path) return std::nullopt;
    const std::optional<fs::path> relative = relative_path(*path);
    if (!relative) return std::nullopt;
    const std::optional<std::string_view> type = content_type(*relative);
    if (!type) return std::nullopt;
    // Opened anew for each request, so a root that is created or replaced while the server runs is
    // picked up. O_PATH gives a descriptor to start a lookup from, not one to read.
    const UniqueFd root(::open(root_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!root) return std::nullopt;
    UniqueFd file = open_beneath(root.get(), *relative);
    struct stat status {};
    // Asks the open descriptor rather than the path, so that kind and size belong to the very file
    // that is returned.
    if (!file || ::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
    return StaticFile{std::move(file), static_cast<std::uint64_t>(status.st_size), *type};
}

}  // namespace zy::io
