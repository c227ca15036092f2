/*
 * Runs a program to completion with its output captured: findProgram resolves argv[0] through
 * PATH, and runCommand forks a child whose standard output and error go into two close-on-exec
 * pipes. The parent polls both read ends until each reaches end of file or the deadline passes. On
 * time-out the child gets SIGKILL, and the child is then reaped with waitpid. exitCode is filled
 * in only for a normal exit within the time.
 */
#include "support/bus/Command.hpp"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <string_view>

namespace korvan::test {

namespace {

// Both ends are opened with O_CLOEXEC, so after exec a child keeps only what it dup2's onto 0, 1
// and 2. closeEnd and closeAll set each slot to -1, so the destructor never closes a descriptor
// twice.
struct Pipe {
    int fds[2] = {-1, -1};
    Pipe() {
        if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
    }
    ~Pipe() { closeAll(); }
    void closeAll() {
        for (int& fd : fds) {
            if (fd >= 0) close(fd);
            fd = -1;
        }
    }
    void closeEnd(int which) {
        if (fds[which] >= 0) close(fds[which]);
        fds[which] = -1;
    }
};

}  // namespace

std::string findProgram(const std::string& name) {
    // A name with a slash is returned unchanged, without checking that it exists or can be
    // executed.
    if (name.find('/') != std::string::npos) return name;
    const char* path = std::getenv("PATH");
    std::string_view dirs = path ? path : "/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin";
    while (!dirs.empty()) {
        const size_t colon = dirs.find(':');
        const std::string dir(dirs.substr(0, colon));
        dirs = colon == std::string_view::npos ? std::string_view{} : dirs.substr(colon + 1);
        // An empty PATH entry, as between the colons of "/bin::/usr/bin", stands for the current
        // directory.
        const std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return {};
}

CommandResult runCommand(const std::vector<std::string>& argv, const CommandOptions& options) {
    if (argv.empty()) throw std::invalid_argument("runCommand: empty command");
    const std::string program = findProgram(argv[0]);
    if (program.empty()) throw std::runtime_error("runCommand: not found: " + argv[0]);

    // Everything the child needs is prepared before fork: the child only calls
    // async-signal-safe functions.
    std::vector<char*> args;
    // The pointers refer to argv's own strings, which outlive the fork. execv needs the array
    // ended by a null pointer.
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);

    Pipe out;
    Pipe err;
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("runCommand: fork failed");
    if (pid == 0) {
        const int devNull = open("/dev/null", O_RDONLY);
        if (devNull >= 0) dup2(devNull, STDIN_FILENO);
        dup2(out.fds[1], STDOUT_FILENO);
        dup2(err.fds[1], STDERR_FILENO);
        // Supplementary groups are dropped before the group and user change, because after
        // setresuid the child may no longer be allowed to. Exit code 126 marks a failed account
        // switch and 127 a failed exec.
        if (options.gid || options.uid) {
            if (setgroups(0, nullptr) != 0) _exit(126);
        }
        if (options.gid && setresgid(*options.gid, *options.gid, *options.gid) != 0) _exit(126);
        if (options.uid && setresuid(*options.uid, *options.uid, *options.uid) != 0) _exit(126);
        execv(program.c_str(), args.data());
        _exit(127);
    }
    // The parent must drop its copies of the write ends, or the reads below would never see end of
    // file after the child exits.
    out.closeEnd(1);
    err.closeEnd(1);

    CommandResult result;
    const auto deadline = std::chrono::steady_clock::now() + options.timeout;
    std::array<pollfd, 2> fds = {pollfd{out.fds[0], POLLIN, 0}, pollfd{err.fds[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    // poll ignores a descriptor set to -1, so the loop ends once both streams have hit end of file
    // or a read error.
    while (fds[0].fd >= 0 || fds[1].fd >= 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // The remaining time is recomputed on each pass and truncated to whole milliseconds. For
        // example, with 0.4 ms left it becomes 0 and counts as a time-out rather than a
        // zero-length poll.
        if (left.count() <= 0) {
            result.timedOut = true;
            break;
        }
        const int ready = poll(fds.data(), fds.size(), static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) break;
        for (size_t i = 0; i < fds.size(); ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char buffer[4096];
            const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                fds[i].fd = -1;
            }
        }
    }
    // Only a timed-out child is killed. Otherwise both pipes are closed, and waitpid blocks until
    // the child ends, retrying on EINTR.
    if (result.timedOut) kill(pid, SIGKILL);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // exitCode stays -1 after a signal death or a time-out.
    if (!result.timedOut && WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
    return result;
}

}  // namespace korvan::test
