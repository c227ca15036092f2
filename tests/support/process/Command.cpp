/*
 * Runs a command to completion. runCommand hands the write ends of two pipes to a ChildProcess and
 * closes its own copies. collectOutput then polls both read ends until each reaches end of file or
 * the deadline passes. The child is killed on time-out and waited for otherwise, and exitCode is
 * set only for a normal exit. ownProgramCommand puts the build's emulator, when one is configured,
 * in front of a command line.
 */
#include "support/process/Command.hpp"

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "support/process/ChildProcess.hpp"
#include "support/process/Pipe.hpp"

namespace korvan::test {

namespace {

// Reads both pipes until the child closes them; false when the deadline came first.
bool collectOutput(Pipe& out, Pipe& err, CommandResult& result,
                   std::chrono::steady_clock::time_point deadline) {
    std::array<pollfd, 2> fds = {pollfd{out.readEnd(), POLLIN, 0},
                                 pollfd{err.readEnd(), POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    while (fds[0].fd >= 0 || fds[1].fd >= 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // Less than one millisecond left truncates to 0 and counts as the deadline.
        if (left.count() <= 0) return false;
        const int ready = poll(fds.data(), fds.size(), static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        // A poll failure other than EINTR stops reading but still returns true, so runCommand
        // waits for the child instead of killing it.
        if (ready < 0) break;
        for (size_t i = 0; i < fds.size(); ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char buffer[4096];
            const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                // End of file or a read error retires that stream, since poll skips a descriptor
                // of -1.
                fds[i].fd = -1;
            }
        }
    }
    return true;
}

}  // namespace

CommandResult runCommand(const std::vector<std::string>& argv, const CommandOptions& options) {
    Pipe out;
    Pipe err;
    ChildProcess child(argv, {.stdoutFd = out.writeEnd(),
                              .stderrFd = err.writeEnd(),
                              .uid = options.uid,
                              .gid = options.gid});
    // Closing these copies makes end of file reachable once the child exits.
    out.closeWriteEnd();
    err.closeWriteEnd();

    CommandResult result;
    result.timedOut =
        !collectOutput(out, err, result, std::chrono::steady_clock::now() + options.timeout);
    if (result.timedOut) {
        // exitCode stays -1, and the child is reaped here before the ChildProcess is destroyed.
        child.kill();
        return result;
    }
    const int status = child.wait();
    if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
    return result;
}

std::vector<std::string> ownProgramCommand(const std::string& program,
                                           const std::vector<std::string>& args) {
    std::vector<std::string> argv;
    const std::string emulator = KORVAN_TEST_EMULATOR;
    // An empty KORVAN_TEST_EMULATOR means a native run, with the program itself as argv[0].
    if (!emulator.empty()) argv.push_back(emulator);
    argv.push_back(program);
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

}  // namespace korvan::test
