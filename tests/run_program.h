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

// Pass as stdout_path to start the child with its stdout closed.
inline constexpr const char* kClosedStdout = "";

// Runs the program with exactly this argument vector (argv[0] included; an
// empty vector gives the child no program name at all). stdout goes to
// stdout_path when it is set.
ProgramRun RunProgram(const std::vector<std::string>& argv, const char* stdout_path = nullptr);

}  // namespace trace

#endif
