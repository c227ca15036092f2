#include "support/bus/PrivateBus.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "support/bus/Command.hpp"

namespace korvan::test {

namespace {

constexpr const char* addressVariable = "DBUS_SYSTEM_BUS_ADDRESS";

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path);
    if (!in) throw std::runtime_error("PrivateBus: cannot read " + path.string());
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeFile(const std::filesystem::path& path, const std::string& text) {
    std::ofstream out(path);
    out << text;
    if (!out) throw std::runtime_error("PrivateBus: cannot write " + path.string());
}

void replaceAll(std::string& text, const std::string& from, const std::string& to) {
    for (size_t pos = text.find(from); pos != std::string::npos;
         pos = text.find(from, pos + to.size())) {
        text.replace(pos, from.size(), to);
    }
}

std::filesystem::path sourceDir() {
    if (const char* dir = std::getenv("KORVAN_SOURCE_DIR"); dir && *dir) return dir;
    return KORVAN_SOURCE_DIR;
}

std::string currentUserName() {
    const passwd* entry = getpwuid(geteuid());
    if (!entry) throw std::runtime_error("PrivateBus: no user name for the running account");
    return entry->pw_name;
}

}  // namespace

PrivateBus::PrivateBus() : PrivateBus(currentUserName()) {}

PrivateBus::PrivateBus(const std::string& serviceAccount) {
    char pattern[] = "/tmp/korvan-bus-XXXXXX";
    if (!mkdtemp(pattern)) throw std::runtime_error("PrivateBus: mkdtemp failed");
    directory_ = pattern;
    // Other accounts must reach the socket (policy tests run clients as another user).
    chmod(directory_.c_str(), 0755);
    socketPath_ = directory_ + "/system_bus_socket";
    configPath_ = directory_ + "/bus.conf";
    address_ = "unix:path=" + socketPath_;

    try {
        // The service's own policy as the build configures it, with the service's account
        // replaced by the one the service runs as here.
        const std::filesystem::path policyDir = directory_ + "/system.d";
        std::filesystem::create_directory(policyDir);
        const std::filesystem::path policyFile = KORVAN_BUS_POLICY_FILE;
        std::string policy = readFile(policyFile);
        replaceAll(policy, "user=\"korvan-client\"", "user=\"" + serviceAccount + "\"");
        writeFile(policyDir / policyFile.filename(), policy);

        std::string config = readFile(sourceDir() / "tests/support/bus/test-bus.conf.in");
        replaceAll(config, "@LISTEN_ADDRESS@", address_);
        replaceAll(config, "@POLICY_DIR@", policyDir.string());
        writeFile(configPath_, config);

        start();
    } catch (...) {
        std::error_code ignored;
        std::filesystem::remove_all(directory_, ignored);
        throw;
    }

    if (const char* previous = std::getenv(addressVariable)) previousAddress_ = previous;
    setenv(addressVariable, address_.c_str(), 1);
}

PrivateBus::~PrivateBus() {
    if (running()) terminate(SIGTERM);
    if (previousAddress_) {
        setenv(addressVariable, previousAddress_->c_str(), 1);
    } else {
        unsetenv(addressVariable);
    }
    std::error_code ignored;
    std::filesystem::remove_all(directory_, ignored);
}

void PrivateBus::start() {
    const std::string daemon = findProgram("dbus-daemon");
    if (daemon.empty()) throw std::runtime_error("PrivateBus: dbus-daemon not found");
    unlink(socketPath_.c_str());

    std::vector<std::string> argv = {daemon, "--config-file=" + configPath_, "--nofork",
                                     "--nopidfile", "--print-address"};
    std::vector<char*> args;
    for (auto& arg : argv) args.push_back(arg.data());
    args.push_back(nullptr);

    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("PrivateBus: pipe2 failed");
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        throw std::runtime_error("PrivateBus: fork failed");
    }
    if (pid == 0) {
        // No daemon outlives a test process that dies without cleaning up.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) _exit(1);
        const int devNull = open("/dev/null", O_RDONLY);
        if (devNull >= 0) dup2(devNull, STDIN_FILENO);
        dup2(fds[1], STDOUT_FILENO);
        execv(args[0], args.data());
        _exit(127);
    }
    close(fds[1]);
    pid_ = pid;

    // The daemon prints its address once it listens.
    std::string output;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (output.find('\n') == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd pfd{fds[0], POLLIN, 0};
        const int ready = poll(&pfd, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) break;
        char buffer[512];
        const ssize_t n = read(fds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        output.append(buffer, static_cast<size_t>(n));
    }
    close(fds[0]);
    if (output.find('\n') == std::string::npos) {
        terminate(SIGKILL);
        throw std::runtime_error("PrivateBus: dbus-daemon did not report its address");
    }
}

void PrivateBus::terminate(int signal) {
    if (pid_ <= 0) return;
    ::kill(pid_, signal);
    // Ten seconds of grace for SIGTERM, then SIGKILL; SIGKILL always ends it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int status = 0;
    while (true) {
        const pid_t done = waitpid(pid_, &status, signal == SIGKILL ? 0 : WNOHANG);
        if (done == pid_ || (done < 0 && errno != EINTR)) break;
        if (done == 0 && std::chrono::steady_clock::now() > deadline) {
            ::kill(pid_, SIGKILL);
            signal = SIGKILL;
            continue;
        }
        if (done == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    pid_ = -1;
}

void PrivateBus::stop() { terminate(SIGTERM); }

void PrivateBus::kill() { terminate(SIGKILL); }

void PrivateBus::restart() {
    if (running()) stop();
    start();
}

}  // namespace korvan::test
