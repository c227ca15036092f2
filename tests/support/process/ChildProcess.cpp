/*
 * Starts and reaps test child processes. The constructor resolves the program and builds the argv
 * and environment arrays before forking. The child then resets signals, redirects its standard
 * streams, closes every other descriptor, optionally switches account and ties its life to the
 * parent before exec. After that pid_ is the only state: positive while the child is unreaped, and
 * -1 once waitForExit, wait or kill has reaped it. Once it is -1, signal does nothing.
 */
#include "support/process/ChildProcess.hpp"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <stdexcept>
#include <string_view>
#include <thread>

extern char** environ;

namespace korvan::test {

namespace {

// The pointers point into `texts`, followed by a null pointer for execve. They stay valid only
// while `texts` lives and is not changed.
std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> result;
    for (auto& text : texts) result.push_back(text.data());
    result.push_back(nullptr);
    return result;
}

// What runs between fork and exec: async-signal-safe calls only, on data prepared before.
[[noreturn]] void becomeChild(const std::string& program, char* const* argv, char* const* envp,
                              const ChildOptions& options, pid_t parent) {
    struct sigaction defaultAction {};
    defaultAction.sa_handler = SIG_DFL;
    // Signal handlers and the signal mask are inherited across fork, and the mask survives exec.
    // Resetting both makes the child start from defaults whatever the test installed. sigaction
    // simply fails for numbers that cannot be changed.
    for (int number = 1; number < NSIG; ++number) sigaction(number, &defaultAction, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);

    const int devNull = open("/dev/null", O_RDONLY);
    if (devNull >= 0) dup2(devNull, STDIN_FILENO);
    if (options.stdoutFd >= 0) dup2(options.stdoutFd, STDOUT_FILENO);
    if (options.stderrFd >= 0) dup2(options.stderrFd, STDERR_FILENO);
    // Descriptors from 3 upward are closed, including any the test opened without close-on-exec.
    // This comes after the dup2 calls, so the redirected copies on 0, 1 and 2 already exist.
    close_range(3, UINT_MAX, 0);

    if ((options.gid || options.uid) && setgroups(0, nullptr) != 0) _exit(126);
    if (options.gid && setresgid(*options.gid, *options.gid, *options.gid) != 0) _exit(126);
    if (options.uid && setresuid(*options.uid, *options.uid, *options.uid) != 0) _exit(126);
    // After the change of account, which clears the setting.
    if (options.endsWithStartingThread) {
        // The parent-death signal is tied to the thread that forked, so the child gets SIGKILL
        // when that thread ends, not only when the process does.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) _exit(1);  // the parent ended before the line above
    }
    execve(program.c_str(), argv, envp);
    _exit(127);
}

}  // namespace

std::string findProgram(const std::string& name) {
    if (name.find('/') != std::string::npos) return name;
    const char* path = std::getenv("PATH");
    std::string_view dirs = path ? path : "/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin";
    while (!dirs.empty()) {
        const size_t colon = dirs.find(':');
        const std::string dir(dirs.substr(0, colon));
        dirs = colon == std::string_view::npos ? std::string_view{} : dirs.substr(colon + 1);
        const std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return {};
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const ChildOptions& options) {
    if (argv.empty()) throw std::invalid_argument("ChildProcess: empty command");
    const std::string program = findProgram(argv[0]);
    if (program.empty()) throw std::runtime_error("ChildProcess: not found in PATH: " + argv[0]);

    std::vector<std::string> args = argv;
    std::vector<std::string> environment = options.environment;
    // The entries from options.environment are placed before the inherited ones.
    for (char** variable = environ; *variable != nullptr; ++variable) {
        environment.emplace_back(*variable);
    }
    const std::vector<char*> argp = pointers(args);
    const std::vector<char*> envp = pointers(environment);
    // Taken before fork so the child can compare getppid against it.
    const pid_t parent = getpid();

    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("ChildProcess: fork failed for " + argv[0]);
    if (pid_ == 0) becomeChild(program, argp.data(), envp.data(), options, parent);
}

ChildProcess::~ChildProcess() { kill(); }

void ChildProcess::signal(int number) const {
    if (running()) ::kill(pid_, number);
}

std::optional<int> ChildProcess::waitForExit(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (running()) {
        int status = 0;
        const pid_t done = waitpid(pid_, &status, WNOHANG);
        // A waitpid error other than EINTR also ends the wait, for example ECHILD for a child
        // already reaped elsewhere. pid_ is then cleared and the unchanged status 0 is returned.
        if (done == pid_ || (done < 0 && errno != EINTR)) {
            pid_ = -1;
            return status;
        }
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        // The child is checked every 5 ms, so a 10 s limit means up to about 2000 waitpid calls.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return std::nullopt;
}

int ChildProcess::wait() {
    int status = 0;
    // Without a running child the loop does nothing and 0 is returned.
    while (running() && waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    return status;
}

void ChildProcess::stop(std::chrono::milliseconds grace) {
    signal(SIGTERM);
    // waitForExit returns nullopt when the grace runs out, and kill then sends SIGKILL and reaps
    // the child.
    if (!waitForExit(grace)) kill();
}

void ChildProcess::kill() {
    signal(SIGKILL);
    wait();
}

}  // namespace korvan::test
