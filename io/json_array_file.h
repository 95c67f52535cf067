// A report file that holds one JSON document whose array grows element by
// element as the run goes ({"commands":[...]} of the gait report). A regular
// file is at every moment the whole document with every element added so far:
// each element goes in with the document's end after it, over the end before,
// in one write, so a run killed outright (SIGKILL) leaves a valid document.
// A pipe or terminal ("-": standard output) gets the elements as they come
// and the end when the file is closed.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <sys/types.h>

#include "io/record_file.h"
#include "io/spill_file.h"
#include "io/unique_fd.h"

namespace zy::io {

class JsonArrayFile {
public:
    // `head` opens the array ("{\"commands\":["), `tail` closes the document
    // ("]}\n"). Creates or empties the file; throws std::runtime_error("<what>:
    // cannot create <path>: <reason>").
    JsonArrayFile(const std::filesystem::path& path, std::string_view what, std::string_view head,
                  std::string_view tail);
    JsonArrayFile(const JsonArrayFile&) = delete;
    JsonArrayFile& operator=(const JsonArrayFile&) = delete;

    // Where the next element's text goes (after the comma that parts it from
    // the one before, already there), until add_element().
    SpillFile& element() { return element_; }
    // Adds the element to the file. Throws std::runtime_error("<what>: cannot
    // write <path>: <reason>"); a regular file then keeps the document it held.
    void add_element();
    // Ends a pipe's document; a regular file is whole already.
    void close();
    // Unnamed files for text on its way into the document, on its file system.
    SpillFile spill_file() const { return SpillFile(spill_directory_, what_); }

private:
    void start_element();
    void write_at(off_t offset, std::string_view text);
    [[noreturn]] void fail() const;

    std::string what_, name_, tail_;
    bool in_place_;  // a regular file, whole at every moment
    std::filesystem::path spill_directory_;
    UniqueFd regular_;
    std::optional<RecordFile> stream_;  // a pipe or device, written in order
    off_t tail_at_ = 0;                 // where the document's end lies in a regular file
    bool empty_ = true;
    SpillFile element_;
};

}  // namespace zy::io
