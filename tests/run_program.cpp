/*
 * Runs a child process with a chosen argument vector, stdin and stdout, and hands back its output
 * and exit status. RunProgram forwards to RunExecutable, which prepares the descriptors, spawns,
 * waits and reads. Captured output lands in temporary files, which can be read after the child has
 * ended; a pipe is drained while the child still runs.
 */
#include "run_program.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

extern char** environ;

namespace trace {
namespace {

std::string ReadAll(std::FILE* f) {
  std::string s;
  // The child wrote through a duplicate that shares this file's offset, so the position stands
  // behind its last byte.
  std::rewind(f);
  char buf[8192];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
  return s;
}

// Everything until the end of fd.
std::string ReadPipe(int fd) {
  std::string s;
  char buf[65536];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) != 0) {
    if (n > 0)
      s.append(buf, static_cast<std::size_t>(n));
    else if (errno != EINTR)
      break;
  }
  return s;
}

}  // namespace

ProgramRun RunProgram(const std::vector<std::string>& argv, Stdout where, const char* path) {
  return RunExecutable(QVDOMAIN_EXE, argv, nullptr, where, path);
}

ProgramRun RunExecutable(const char* exe, const std::vector<std::string>& argv, const std::string* input,
                         Stdout where, const char* path) {
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  std::FILE* in = std::tmpfile();
  if (out == nullptr || err == nullptr || in == nullptr) std::abort();
  if (input != nullptr && !input->empty() &&
      std::fwrite(input->data(), 1, input->size(), in) != input->size())
    std::abort();
  // The child reads the descriptor, not this stream: the bytes must leave the buffer before the
  // spawn.
  std::fflush(in);
  std::rewind(in);
  int pipeFds[2] = {-1, -1};
  if (where == Stdout::Pipe && pipe2(pipeFds, O_CLOEXEC) != 0) std::abort();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // An empty input still replaces stdin, with an empty file; null leaves it inherited.
  if (input != nullptr) posix_spawn_file_actions_adddup2(&actions, fileno(in), STDIN_FILENO);
  switch (where) {
    case Stdout::Captured: posix_spawn_file_actions_adddup2(&actions, fileno(out), STDOUT_FILENO); break;
    case Stdout::File: posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, path, O_WRONLY, 0); break;
    case Stdout::Closed: posix_spawn_file_actions_addclose(&actions, STDOUT_FILENO); break;
    case Stdout::ReadOnly:
      posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_RDONLY, 0);
      break;
    case Stdout::Full:
      posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/full", O_WRONLY, 0);
      break;
    case Stdout::Pipe: posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO); break;
  }
  posix_spawn_file_actions_adddup2(&actions, fileno(err), STDERR_FILENO);
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  ProgramRun run{"", "", -1};
  const bool spawned = posix_spawn(&pid, exe, &actions, nullptr, args.data(), environ) == 0;
  if (where == Stdout::Pipe) {
    // The pipe reports its end once no write end is open, so the parent drops its own before
    // reading.
    close(pipeFds[1]);
    // Drain before waitpid: a child blocked on a full pipe would never exit.
    if (spawned) run.out = ReadPipe(pipeFds[0]);
    close(pipeFds[0]);
  }
  if (spawned) {
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    // A child killed by a signal, or not spawned, leaves status at -1.
    if (WIFEXITED(wstatus)) run.status = WEXITSTATUS(wstatus);
  }
  posix_spawn_file_actions_destroy(&actions);
  if (where != Stdout::Pipe) run.out = ReadAll(out);
  run.err = ReadAll(err);
  std::fclose(out);
  std::fclose(err);
  std::fclose(in);
  return run;
}

}  // namespace trace
