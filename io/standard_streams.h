// Standard input, output and error as the program's files assume them.
#pragma once

namespace zy::io {

// Puts /dev/null where the parent left standard input, output or error closed
// (`2>&-`, `<&-`): otherwise the next file the program opens takes that number,
// and a log opened with standard error closed would receive the notes. Call it
// before anything opens a file.
void open_closed_standard_streams();

}  // namespace zy::io
