// peak_memory REPORT PROGRAM [ARG]...: runs PROGRAM (its path as argv[0]) with stdin and stderr
// inherited and its stdout read from a pipe, and writes to the file REPORT
// "PEAK_KIB BYTES LINES": the program's peak resident memory, and the bytes
// and lines it wrote. Its exit status is the program's, or 2.
//
// A small process of its own starts the program, because Linux counts the
// memory of the process that starts a program into that program's peak.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  int out[2];
  if (pipe(out) != 0) return 2;
  const pid_t pid = fork();
  if (pid < 0) return 2;
  if (pid == 0) {
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    close(out[1]);
    execv(argv[2], argv + 2);
    _exit(127);
  }
  close(out[1]);
  static char buf[1 << 16];
  unsigned long long bytes = 0;
  unsigned long long lines = 0;
  ssize_t n;
  while ((n = read(out[0], buf, sizeof buf)) != 0) {
    if (n < 0) {
      if (errno == EINTR) continue;
      return 2;
    }
    bytes += static_cast<unsigned long long>(n);
    lines += static_cast<unsigned long long>(std::count(buf, buf + n, '\n'));
  }
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid) return 2;
  std::FILE* report = std::fopen(argv[1], "w");
  if (report == nullptr) return 2;
  std::fprintf(report, "%ld %llu %llu\n", usage.ru_maxrss, bytes, lines);
  if (std::fclose(report) != 0) return 2;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 2;
}
