// The client waiter: a small program of the launcher's own that starts one
// game client, waits for it and writes how it ended next to its status file.
// It outlives the launcher, so a launcher that re-adopts the client after a
// restart still learns the client's exit code.
#pragma once

namespace zev::platform {

// zev-client-waiter --fim EXIT_FILE -- PROGRAM [ARGS...]
// Runs PROGRAM in the working folder and environment it was given, with
// standard streams on /dev/null and no other descriptor. Reports on standard
// output one line, "pid N" once the client runs or "err N" (an errno) when it
// could not start, then waits and writes EXIT_FILE (through EXIT_FILE.tmp and
// a rename). Answers the exit status of the waiter itself.
int run_waiter(int argc, char** argv);

}  // namespace zev::platform
