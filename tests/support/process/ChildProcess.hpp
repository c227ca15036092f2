#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace korvan::test {

struct ChildOptions {
    // "NAME=value" entries set on top of this process's environment.
    std::vector<std::string> environment{};
    // Where the child's standard output and error go; -1 keeps this process's.
    int stdoutFd = -1;
    int stderrFd = -1;
    // Run the child under this user and group id (the caller must be root).
    std::optional<uid_t> uid{};
    std::optional<gid_t> gid{};
    // The child is killed when the thread that started it ends, so no child outlives a test
    // process that dies without cleaning up.
    bool endsWithStartingThread = false;
};

// Every program a test starts (the daemon, the bus daemon, the test shelf, tools) starts here,
// one careful way: input from /dev/null, default signal handling, none of the test's
// descriptors; and it is always reaped (killed first if it still runs at destruction).
class ChildProcess {
  public:
    // argv[0] is looked up in PATH unless it holds a '/'.
    explicit ChildProcess(const std::vector<std::string>& argv, const ChildOptions& options = {});
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    bool running() const { return pid_ > 0; }
    void signal(int number) const;

    // The wait status once the child ended; nothing if it still runs after `limit` (or was
    // reaped before).
    std::optional<int> waitForExit(std::chrono::milliseconds limit);
    // Blocks until the child ends; its wait status.
    int wait();
    // SIGTERM, then SIGKILL if it outlasts the grace; reaps it.
    void stop(std::chrono::milliseconds grace);
    // SIGKILL, without any chance to say goodbye; reaps it.
    void kill();

  private:
    pid_t pid_ = -1;
};

// Full path of a program found in PATH (a name with a '/' as it is), or an empty string.
std::string findProgram(const std::string& name);

}  // namespace korvan::test
