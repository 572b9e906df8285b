// Waiting for a test's child process to end.
#ifndef QVDOMAIN_TESTS_CHILD_PROCESS_H
#define QVDOMAIN_TESTS_CHILD_PROCESS_H

#include <sys/types.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

namespace qvdomain::test {

// The exit status of pid (128 + the signal when a signal ended it), or -1
// when it has not ended within limit.
inline int WaitForExit(pid_t pid, std::chrono::milliseconds limit) {
  for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid)
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return -1;
}

}  // namespace qvdomain::test

#endif
