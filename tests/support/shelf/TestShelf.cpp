/*
 * Runs a Python test shelf script as a child process and talks to it. The constructor starts it
 * with its stderr going to an unlinked temporary file, then reads the JSON ready line from its
 * stdout to learn the service port, the control port and the trust files. Later calls each make
 * one HTTP/1.0 exchange with the control port. On a failed start the process is stopped and the
 * tail of its stderr is added to the exception. stop and the destructor end it with SIGTERM and a
 * grace period.
 */
#include "support/shelf/TestShelf.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "support/process/Pipe.hpp"

namespace korvan::test {
namespace {

constexpr auto startDeadline = std::chrono::seconds(20);
constexpr auto stopGrace = std::chrono::seconds(5);
constexpr int controlTimeoutSec = 30;

std::string scriptPath() {
    const char* fromEnv = std::getenv("KORVAN_SOURCE_DIR");
    // A set, non-empty KORVAN_SOURCE_DIR in the environment wins over the compiled-in path.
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

// Returns at most the last `max` bytes of the file; for example, size 10000 with max 4096 reads
// from offset 5904. pread leaves the descriptor's file offset alone, and that offset is shared
// with the child still writing through its copy.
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
        // End of file or an error ends the loop, and the text is trimmed to what was actually
        // read.
        if (n <= 0) {
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    text.resize(done);
    return text;
}

// Setting fd to -1 makes a second call do nothing.
void closeFd(int& fd) {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

void sendAll(int fd, const std::string& data) {
    std::size_t sent = 0;
    while (sent < data.size()) {
        // MSG_NOSIGNAL makes a closed peer fail with an error instead of raising SIGPIPE. A
        // partial send resumes at the bytes not yet sent.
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
    // The name is unlinked at once, so the file stays readable through the descriptor and
    // disappears when it is closed. O_CLOEXEC keeps it out of other children, while ChildOptions
    // copies it onto the shelf's stderr.
    stderrFd_ = ::mkostemp(stderrTemplate, O_CLOEXEC);
    if (stderrFd_ < 0) {
        throw std::runtime_error("test shelf: cannot create the stderr file");
    }
    ::unlink(stderrTemplate);

    // The script ends by itself with this process (--exit-with-parent).
    std::vector<std::string> args{pythonPath(), "-I", "-S", scriptPath(), "--exit-with-parent"};
    // A control port of 0 lets the script pick one; the actual port comes back in the ready line.
    args.insert(args.end(), {"--port", std::to_string(options.port), "--control-port", "0"});
    args.insert(args.end(), {"--user", options.user, "--password", options.password});
    if (!options.portContaining.empty()) {
        args.insert(args.end(), {"--port-containing", options.portContaining});
    }

    try {
        // launch runs before takeReadyLine. Either may throw into the catch below, which stops any
        // process already started.
        takeReadyLine(launch(args));
    } catch (const std::exception& e) {
        stop();
        // The tail is read before the descriptor is closed, since the unlinked file vanishes with
        // its last descriptor.
        const std::string tail = readTail(stderrFd_, 4096);
        closeFd(stderrFd_);
        throw std::runtime_error(std::string("test shelf did not start: ") + e.what() + "\n" +
                                 tail);
    }
}

// Starts the script; the line it prints once it listens.
std::string TestShelf::launch(const std::vector<std::string>& args) {
    Pipe readyPipe;
    process_ = std::make_unique<ChildProcess>(
        args, ChildOptions{.stdoutFd = readyPipe.writeEnd(), .stderrFd = stderrFd_});
    readyPipe.closeWriteEnd();
    // The script has up to 20 seconds to print its ready line.
    return readyPipe.readFirstLine(startDeadline);
}

void TestShelf::takeReadyLine(const std::string& line) {
    try {
        // at() throws for a missing key and get throws for a wrong type; both become one error
        // that quotes the line.
        const auto ready = nlohmann::json::parse(line);
        port_ = ready.at("port").get<int>();
        controlPort_ = ready.at("controlPort").get<int>();
        trustFile_ = ready.at("trustFile").get<std::string>();
        untrustedTrustFile_ = ready.at("untrustedTrustFile").get<std::string>();
    } catch (const std::exception& e) {
        throw std::runtime_error("bad ready line '" + line + "': " + e.what());
    }
}

TestShelf::~TestShelf() {
    stop();
    closeFd(stderrFd_);
}

void TestShelf::stop() noexcept {
    if (process_) {
        // SIGTERM first, then SIGKILL if the script is still running after 5 seconds.
        process_->stop(stopGrace);
    }
    process_.reset();
}

pid_t TestShelf::pid() const { return process_ ? process_->pid() : -1; }

// Always loopback over HTTPS, on the port the shelf reported.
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
    // Receives and sends are each bounded by 30 seconds, so a silent shelf makes recv fail rather
    // than block forever.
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
    // Content-Length is the body's byte count. The reply is read until the shelf closes the
    // connection, so no response length is needed.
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
    // The status is the number after the first space of the status line; for example, "HTTP/1.0
    // 200 OK" gives 200. Any status other than 200 throws with the body.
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
    // An empty or non-JSON body makes the parse throw.
    return nlohmann::json::parse(payload);
}

}  // namespace korvan::test
