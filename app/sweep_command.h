// zy-sim sweep: a sweep file's runs on this machine or as a Slurm job array,
// and their merged table and report.
//   zy-sim sweep FILE --out DIR [--jobs N] [--slurm [--chunk N] [--no-wait]]
//   zy-sim sweep collect DIR
#pragma once

namespace zy::app {

// `argv[0]` is "sweep"; returns the program's exit status.
int run_sweep_command(int argc, const char* const* argv);

}  // namespace zy::app
