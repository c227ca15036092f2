#include "support/shelf/TestShelf.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>
#include <vector>

extern char** environ;

namespace korvan::test {
namespace {

constexpr auto startDeadline = std::chrono::seconds(20);
constexpr auto stopGrace = std::chrono::seconds(5);
constexpr int controlTimeoutSec = 30;

std::string scriptPath() {
    const char* fromEnv = std::getenv("KORVAN_SOURCE_DIR");
    std::string root = (fromEnv != nullptr && *fromEnv != '\0') ? fromEnv : KORVAN_SOURCE_DIR;
    return root + "/tests/shelf/test_shelf.py";
}

// The interpreter: $KORVAN_PYTHON, else the system's python3 (starts fastest), else python3
// from PATH.
std::string pythonPath() {
    const char* fromEnv = std::getenv("KORVAN_PYTHON");
    if (fromEnv != nullptr && *fromEnv != '\0') {
        return fromEnv;
    }
    if (::access("/usr/bin/python3", X_OK) == 0) {
        return "/usr/bin/python3";
    }
    return "python3";
}

std::string readTail(int fd, std::size_t max) {
    if (fd < 0) {
        return {};
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        return {};
    }
    const auto size = static_cast<std::size_t>(st.st_size);
    const std::size_t from = size > max ? size - max : 0;
    std::string text(size - from, '\0');
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n =
            ::pread(fd, text.data() + done, text.size() - done, static_cast<off_t>(from + done));
        if (n <= 0) {
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    text.resize(done);
    return text;
}

void closeFd(int& fd) {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

void sendAll(int fd, const std::string& data) {
    std::size_t sent = 0;
    while (sent < data.size()) {
        const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            throw std::runtime_error(std::string("test shelf control: send failed: ") +
                                     std::strerror(errno));
        }
        sent += static_cast<std::size_t>(n);
    }
}

}  // namespace

const std::string& TestShelf::defaultUserName() {
    static const std::string name = "tarvos";
    return name;
}

const std::string& TestShelf::defaultPassword() {
    static const std::string password = "KEV-T4P_3871";
    return password;
}

TestShelf::TestShelf() : TestShelf(Options{}) {}

TestShelf::TestShelf(Options options) {
    char stderrTemplate[] = "/tmp/korvan-shelf-stderr-XXXXXX";
    stderrFd_ = ::mkostemp(stderrTemplate, O_CLOEXEC);
    if (stderrFd_ < 0) {
        throw std::runtime_error("test shelf: cannot create the stderr file");
    }
    ::unlink(stderrTemplate);

    int readyPipe[2];
    if (::pipe2(readyPipe, O_CLOEXEC) != 0) {
        closeFd(stderrFd_);
        throw std::runtime_error("test shelf: pipe failed");
    }

    // Everything the child needs is prepared before the spawn.
    const std::string python = pythonPath();
    std::vector<std::string> args{python,
                                  "-I",
                                  "-S",
                                  scriptPath(),
                                  "--port",
                                  std::to_string(options.port),
                                  "--control-port",
                                  "0",
                                  "--user",
                                  options.user,
                                  "--password",
                                  options.password,
                                  "--exit-with-parent"};
    if (!options.portContaining.empty()) {
        args.insert(args.end(), {"--port-containing", options.portContaining});
    }
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (auto& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, readyPipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, stderrFd_, 2);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // The child starts with default signal handling and an empty mask, whatever the test
    // process has blocked or ignored.
    sigset_t all;
    sigset_t none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    pid_t child = -1;
    const int spawnError =
        python.find('/') == std::string::npos
            ? ::posix_spawnp(&child, python.c_str(), &actions, &attr, argv.data(), environ)
            : ::posix_spawn(&child, python.c_str(), &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    ::close(readyPipe[1]);
    if (spawnError != 0) {
        ::close(readyPipe[0]);
        closeFd(stderrFd_);
        throw std::runtime_error("test shelf: cannot start " + python + ": " +
                                 std::strerror(spawnError));
    }
    pid_ = child;

    // Read the ready line with a deadline.
    std::string line;
    std::string failure;
    const auto deadline = std::chrono::steady_clock::now() + startDeadline;
    while (failure.empty()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            failure = "no ready line within 20 s";
            break;
        }
        pollfd pfd{readyPipe[0], POLLIN, 0};
        const int ready = ::poll(&pfd, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            continue;
        }
        char buffer[512];
        const ssize_t n = ::read(readyPipe[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            failure = "the shelf process ended before it was ready";
            break;
        }
        line.append(buffer, static_cast<std::size_t>(n));
        const auto newline = line.find('\n');
        if (newline != std::string::npos) {
            line.resize(newline);
            break;
        }
    }
    ::close(readyPipe[0]);

    if (failure.empty()) {
        try {
            const auto ready = nlohmann::json::parse(line);
            port_ = ready.at("port").get<int>();
            controlPort_ = ready.at("controlPort").get<int>();
            trustFile_ = ready.at("trustFile").get<std::string>();
            untrustedTrustFile_ = ready.at("untrustedTrustFile").get<std::string>();
        } catch (const std::exception& e) {
            failure = std::string("bad ready line '") + line + "': " + e.what();
        }
    }
    if (!failure.empty()) {
        stop();
        const std::string tail = readTail(stderrFd_, 4096);
        closeFd(stderrFd_);
        throw std::runtime_error("test shelf did not start: " + failure + "\n" + tail);
    }
}

TestShelf::~TestShelf() {
    stop();
    closeFd(stderrFd_);
}

void TestShelf::stop() noexcept {
    if (pid_ <= 0) {
        return;
    }
    ::kill(pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + stopGrace;
    auto pause = std::chrono::milliseconds(1);
    while (true) {
        int status = 0;
        const pid_t done = ::waitpid(pid_, &status, WNOHANG);
        if (done == pid_ || (done < 0 && errno != EINTR)) {
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(pid_, SIGKILL);
            while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
            }
            break;
        }
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds(50));
    }
    pid_ = -1;
}

std::string TestShelf::baseUrl() const { return "https://127.0.0.1:" + std::to_string(port_); }

std::string TestShelf::stderrTail() const { return readTail(stderrFd_, 8192); }

nlohmann::json TestShelf::control(const nlohmann::json& settings) const {
    return call("POST", "/control", settings.dump());
}

void TestShelf::reset() const { call("POST", "/reset", "{}"); }

nlohmann::json TestShelf::stats() const { return call("GET", "/stats", ""); }

nlohmann::json TestShelf::documents() const { return call("GET", "/documents", ""); }

// One HTTP/1.0 exchange with the control port: request, then read until the shelf closes.
nlohmann::json TestShelf::call(const std::string& method, const std::string& path,
                               const std::string& body) const {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        throw std::runtime_error("test shelf control: socket failed");
    }
    struct FdGuard {
        int fd;
        ~FdGuard() { ::close(fd); }
    } guard{fd};
    timeval timeout{controlTimeoutSec, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(controlPort_));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int rc = 0;
    do {
        rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        throw std::runtime_error("test shelf control: connect failed: " +
                                 std::string(std::strerror(errno)) + "\n" + stderrTail());
    }
    std::string request = method + " " + path +
                          " HTTP/1.0\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                          "Content-Length: " +
                          std::to_string(body.size()) + "\r\n\r\n" + body;
    sendAll(fd, request);

    std::string reply;
    char buffer[16384];
    while (true) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            throw std::runtime_error("test shelf control: no answer to " + method + " " + path +
                                     ": " + std::strerror(errno));
        }
        if (n == 0) {
            break;
        }
        reply.append(buffer, static_cast<std::size_t>(n));
    }
    const auto headerEnd = reply.find("\r\n\r\n");
    const auto firstSpace = reply.find(' ');
    if (headerEnd == std::string::npos || firstSpace == std::string::npos) {
        throw std::runtime_error("test shelf control: malformed answer to " + method + " " + path);
    }
    const int status = std::atoi(reply.c_str() + firstSpace + 1);
    const std::string payload = reply.substr(headerEnd + 4);
    if (status != 200) {
        throw std::runtime_error("test shelf control: " + method + " " + path + " answered " +
                                 std::to_string(status) + ": " + payload);
    }
    return nlohmann::json::parse(payload);
}

}  // namespace korvan::test
