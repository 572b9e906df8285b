// Runs the qvdomain executable as a child process.
#ifndef QVDOMAIN_TESTS_RUN_PROGRAM_H
#define QVDOMAIN_TESTS_RUN_PROGRAM_H

#include <string>
#include <vector>

namespace trace {

struct ProgramRun {
  std::string out;  // every byte written on stdout
  std::string err;  // every byte written on stderr
  int status;       // exit status, or -1 when the child did not exit normally
};

// Where the child's stdout goes.
enum class Stdout {
  Captured,  // into ProgramRun::out
  File,      // into the file at the path given
  Closed,    // nowhere: the descriptor is closed
  ReadOnly,  // a descriptor open for reading only
  Full,      // /dev/full: every write fails with ENOSPC
  Pipe,      // a pipe, read into ProgramRun::out as the child writes
};

// Runs the program with exactly this argument vector (argv[0] included; an
// empty vector gives the child no program name at all).
ProgramRun RunProgram(const std::vector<std::string>& argv, Stdout where = Stdout::Captured,
                      const char* path = nullptr);

// Runs any executable the same way; with input given, its bytes are the
// child's stdin (otherwise the child inherits this process's stdin).
ProgramRun RunExecutable(const char* exe, const std::vector<std::string>& argv,
                         const std::string* input = nullptr, Stdout where = Stdout::Captured,
                         const char* path = nullptr);

}  // namespace trace

#endif
