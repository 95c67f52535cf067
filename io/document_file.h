// A report file that holds one document, written whole again as it changes (the
// JUnit report after each test case). A regular file holds one whole version at
// every moment, however the program ends (SIGKILL too): each version goes to a
// temporary file in the same folder, renamed over the file. A run killed in the
// middle of a rewrite may leave that temporary file (".NAME.PID.tmp") behind;
// the file itself is whole. The file keeps its mode; as a new file it is another
// file than before for its hard links, which keep the version before.
//
// Standard output ("-"), a pipe or a device cannot be rewritten: it gets the
// last version once, at close(). So does a file in a folder where no file can
// be made beside it.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "io/record_file.h"

namespace zy::io {

class DocumentFile {
public:
    // Makes the file hold `document` (a regular file) or opens it (standard
    // output, a pipe, a device). Throws std::runtime_error("<what>: cannot
    // create <path>: <reason>").
    DocumentFile(const std::filesystem::path& path, std::string_view what, std::string_view document);
    DocumentFile(const DocumentFile&) = delete;
    DocumentFile& operator=(const DocumentFile&) = delete;

    // Throws std::runtime_error("<what>: cannot write <path>: <reason>"); the
    // file then holds the version before.
    void replace(std::string_view document);
    // Writes the last version where it could not be rewritten; a regular file
    // holds it already. Throws as RecordFile::write() does.
    void close();

private:
    // Whether the version could be put in the file's place: false when no
    // temporary file can be made beside it. Throws std::runtime_error("<what>:
    // cannot <verb> <path>: <reason>") when it cannot be written or renamed.
    bool rename_over(std::string_view document, std::string_view verb);

    std::string what_, name_;
    std::filesystem::path target_;      // the file itself, its symbolic links followed
    std::optional<mode_t> mode_;        // of a file that was there before the run
    std::optional<RecordFile> stream_;  // where the last version goes once, at close()
    std::string last_;
};

}  // namespace zy::io
