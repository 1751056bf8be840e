// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// Programs the lab tests start: run to their end with stdout and stderr
// kept apart, or started to run beside the test (read line by line,
// killed, waited for). The test's namespace is theirs.
#ifndef TESTS_CHILD_PROCESS_H_
#define TESTS_CHILD_PROCESS_H_

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace lab_test {

struct Run {
  int status = -1;  // the exit status, -1 when killed by a signal
  std::string out, err;
};

// A program running beside the test; its stdout (and, with merge, its
// stderr) read through a pipe; its stdin a pipe the test keeps open until
// it waits for the program's end (a program that waits for its stdin to
// close, as station_client's holder does, runs until then, whatever the
// test's own stdin is). Killed when the object goes.
class Child {
 public:
  explicit Child(const std::vector<std::string>& args, bool merge = false,
                 const std::vector<std::string>& env = {}) {
    int in[2];
    int out[2];
    int err[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
      return;
    }
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      dup2(merge ? out[1] : err[1], 2);
      for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
      std::vector<char*> argv;
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    close(err[1]);
    in_ = in[1];
    out_ = out[0];
    err_ = err[0];
  }
  ~Child() {
    Kill(SIGKILL);
    Wait();
    if (out_ >= 0) close(out_);
    if (err_ >= 0) close(err_);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }
  void Kill(int signal) {
    if (pid_ > 0 && !waited_) kill(pid_, signal);
  }
  // The next line of its stdout within the wait.
  std::optional<std::string> Line(std::chrono::milliseconds wait) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (true) {
      if (const size_t end = pending_.find('\n'); end != std::string::npos) {
        std::string line = pending_.substr(0, end);
        pending_.erase(0, end + 1);
        return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 || !Fill(out_, &pending_, static_cast<int>(left.count()))) {
        return std::nullopt;
      }
    }
  }
  // Waits for its end; its exit status, the rest of its output.
  Run Wait() {
    Run run;
    if (pid_ <= 0) return run;
    // Its stdin ends: a program that reads it to its end goes on.
    if (in_ >= 0) {
      close(in_);
      in_ = -1;
    }
    if (!waited_) {
      // Both pipes at once: a child that fills one while the other is read
      // would wait for ever.
      bool out_open = out_ >= 0;
      bool err_open = err_ >= 0;
      while (out_open || err_open) {
        pollfd ready[2] = {{.fd = out_open ? out_ : -1, .events = POLLIN, .revents = 0},
                           {.fd = err_open ? err_ : -1, .events = POLLIN, .revents = 0}};
        if (poll(ready, 2, -1) < 0) break;
        if (ready[0].revents != 0) out_open = Fill(out_, &pending_, 0);
        if (ready[1].revents != 0) err_open = Fill(err_, &errors_, 0);
      }
      int status = 0;
      waitpid(pid_, &status, 0);
      waited_ = true;
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    run.status = status_;
    run.out = pending_;
    run.err = errors_;
    return run;
  }

 private:
  static bool Fill(int fd, std::string* into, int wait_ms) {
    if (fd < 0) return false;
    pollfd ready{.fd = fd, .events = POLLIN, .revents = 0};
    if (poll(&ready, 1, wait_ms) <= 0) return false;
    char buffer[4096];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) return false;
    into->append(buffer, static_cast<size_t>(n));
    return true;
  }

  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  int err_ = -1;
  bool waited_ = false;
  int status_ = -1;
  std::string pending_, errors_;
};

// A program run to its end.
inline Run RunProgram(const std::vector<std::string>& args,
                      const std::vector<std::string>& env = {}) {
  Child child(args, false, env);
  return child.Wait();
}

}  // namespace lab_test

#endif  // TESTS_CHILD_PROCESS_H_
