/*
 * Runs a program as a child with its stdout and stderr read through pipes, until both pipes reach
 * end of file or the time limit passes. Both pipes are polled, and after each stdout read onOutput
 * gets all of stdout so far along with the child's pid. The child is then reaped, and its exit
 * status, or 128 plus the killing signal, is reported.
 */
#pragma once
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace proshivon::test {

// Runs a program with its stdout and stderr captured. `onOutput` sees stdout
// as it grows and may signal the child. The child is killed after `limit`.
struct ChildResult {
  int exitCode = -1;
  bool timedOut = false;
  std::string out, err;
};

inline ChildResult runChild(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                            std::chrono::milliseconds limit,
                            const std::function<void(const std::string& out, pid_t pid)>& onOutput = {}) {
  int outPipe[2], errPipe[2];
  // If a pipe cannot be made, nothing runs and the result has exitCode -1. Thanks to O_CLOEXEC,
  // the unused pipe ends close on exec; descriptors 1 and 2, made by dup2, stay open.
  if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(outPipe[1], 1);
    ::dup2(errPipe[1], 2);
    // Each entry is NAME=value and is added to the environment the child inherits.
    for (const auto& e : env) ::putenv(const_cast<char*>(e.c_str()));
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    // Reached only when execv fails; args[0] must be a path, since execv does not search PATH.
    _exit(127);
  }
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  ChildResult r;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  bool outOpen = true, errOpen = true;
  while (outOpen || errOpen) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // When time runs out, the child is killed and reaped below, so its exit code becomes 128 + 9 =
    // 137.
    if (left.count() <= 0) {
      r.timedOut = true;
      ::kill(pid, SIGKILL);
      break;
    }
    // A closed pipe is passed as -1, which poll ignores.
    pollfd fds[2] = {{outOpen ? outPipe[0] : -1, POLLIN, 0}, {errOpen ? errPipe[0] : -1, POLLIN, 0}};
    // A timeout or a failed poll, such as one cut short by a signal, goes back to the deadline
    // check.
    if (::poll(fds, 2, static_cast<int>(left.count())) <= 0) continue;
    char buf[4096];
    if (fds[0].revents) {
      const auto n = ::read(outPipe[0], buf, sizeof buf);
      if (n <= 0) {
        outOpen = false;
      } else {
        r.out.append(buf, static_cast<std::size_t>(n));
        // onOutput always gets the whole output so far, not just the new bytes.
        if (onOutput) onOutput(r.out, pid);
      }
    }
    if (fds[1].revents) {
      const auto n = ::read(errPipe[0], buf, sizeof buf);
      if (n <= 0)
        errOpen = false;
      else
        r.err.append(buf, static_cast<std::size_t>(n));
    }
  }
  ::close(outPipe[0]);
  ::close(errPipe[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // For example, a child killed by SIGTERM gives 128 + 15 = 143.
  r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}

}  // namespace proshivon::test
