/*
 * Decides whether two paths collide, by the files themselves where both exist and otherwise by the
 * resolved places they name.
 */
#include "io/file_identity.h"

namespace zy::io {

namespace fs = std::filesystem;

fs::path place(const fs::path& path, bool follow) {
    std::error_code error;
    const fs::path absolute = fs::absolute(path, error).lexically_normal();
    const fs::path known = follow ? absolute : absolute.parent_path();
    fs::path resolved = fs::weakly_canonical(known, error);
    if (error) resolved = known;
    // Without following, only the folder is resolved, so a link as the last part keeps its own
    // name.
    return follow ? resolved : resolved / absolute.filename();
}

bool is_null_device(const fs::path& path) {
    std::error_code error;
    return fs::equivalent(path, "/dev/null", error);
}

bool same_file(const fs::path& a, FileUse a_use, const fs::path& b, FileUse b_use) {
    std::error_code error;
    // Replacing acts on the link and not on its target, so the links' own places are compared.
    const bool follow = a_use != FileUse::Replaced && b_use != FileUse::Replaced;
    if (follow && fs::exists(a, error) && fs::exists(b, error)) {
        if (!fs::equivalent(a, b, error)) return false;
        // Only `a` counts as the reader here, so the order of the arguments matters.
        return !(is_null_device(a) || (a_use == FileUse::Read && fs::is_character_file(a, error)));
    }
    return place(a, follow) == place(b, follow);
}

}  // namespace zy::io
