/*
 * Grows a JSON array on disk one element at a time. The constructor writes the head, callers fill
 * the spill file that element() returns, and add_element() moves it into the document and prepares
 * the next. For a regular file, tail_at_ marks where the next element overwrites the tail; a pipe
 * or device gets its tail only from close().
 */
#include "io/json_array_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <span>
#include <stdexcept>

namespace zy::io {
namespace {

namespace fs = std::filesystem;

// A path that exists as something other than a regular file (a pipe, a
// device) is written in order.
bool regular_or_new(const fs::path& path) {
    if (is_standard_output(path)) return false;
    std::error_code error;
    const fs::file_status status = fs::status(path, error);
    // A path that does not exist yet counts as regular, so the constructor creates it.
    return !fs::exists(status) || fs::is_regular_file(status);
}

fs::path spill_directory(const fs::path& path, bool regular) {
    if (!regular) return fs::temp_directory_path();
    return path.has_parent_path() ? path.parent_path() : fs::path(".");
}

std::span<const std::uint8_t> bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

// Members initialise in declaration order: in_place_ must stay declared before spill_directory_,
// and that before element_.
JsonArrayFile::JsonArrayFile(const fs::path& path, std::string_view what, std::string_view head, std::string_view tail)
    : what_(what),
      name_(display_name(path)),
      tail_(tail),
      in_place_(regular_or_new(path)),
      spill_directory_(spill_directory(path, in_place_)),
      element_(spill_directory_, what) {
    if (in_place_) {
        regular_.reset(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
        if (!regular_) throw std::runtime_error(what_ + ": cannot create " + name_ + ": " + std::strerror(errno));
        write_at(0, std::string(head) + tail_);
        tail_at_ = static_cast<off_t>(head.size());
    } else {
        stream_.emplace(path, what);
        stream_->write(bytes(head));
    }
}

// Reports errno, so call it straight after the failed call.
void JsonArrayFile::fail() const {
    throw std::runtime_error(what_ + ": cannot write " + name_ + ": " + std::strerror(errno));
}

// Loops because pwrite may write only part of the text.
void JsonArrayFile::write_at(off_t offset, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::pwrite(regular_.get(), text.data(), text.size(), offset);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) fail();
        text.remove_prefix(static_cast<std::size_t>(n));
        offset += n;
    }
}

void JsonArrayFile::start_element() {
    element_.clear();
    if (!empty_) element_.append(",");
}

void JsonArrayFile::add_element() {
    if (!in_place_) {
        element_.read_pieces([&](std::span<const std::uint8_t> piece) { stream_->write(piece); });
    } else {
        element_.append(tail_);
        // The tail is left out because the next element overwrites it: with a 13-byte head, a
        // 5-byte first element moves tail_at_ from 13 to 18.
        const auto grown = static_cast<off_t>(element_.size() - tail_.size());
        try {
            // pwrite leaves the file position alone, and send_to() is given no offset, so the
            // position is set here.
            if (::lseek(regular_.get(), tail_at_, SEEK_SET) != tail_at_) fail();
            element_.send_to(regular_.get(), name_);
        } catch (...) {
            // Cut short (a full disk): the document as it was.
            write_at(tail_at_, tail_);
            (void)::ftruncate(regular_.get(), tail_at_ + static_cast<off_t>(tail_.size()));
            throw;
        }
        tail_at_ += grown;
    }
    // Cleared before start_element(), which would otherwise leave out the comma.
    empty_ = false;
    start_element();
}

void JsonArrayFile::close() {
    if (!in_place_) stream_->write(bytes(tail_));
}

}  // namespace zy::io
