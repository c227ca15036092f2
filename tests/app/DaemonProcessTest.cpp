// The real executable as a process: a test build of korvan-client whose built-in base URL and
// trust file are the test shelf's on a fixed loopback port, on a private system bus.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "LoopHarness.hpp"
#include "support/Eventually.hpp"
#include "support/bus/PrivateBus.hpp"
#include "support/process/ChildProcess.hpp"
#include "support/process/Command.hpp"
#include "support/process/Pipe.hpp"
#include "support/shelf/TestShelf.hpp"

namespace korvan::test {
namespace {

using namespace std::chrono_literals;

// How the daemon process is started: extra environment variables ("NAME=value") and,
// when given, the account it runs as.
struct DaemonOptions {
    std::vector<std::string> environment{};
    std::optional<uid_t> uid{};
    std::optional<gid_t> gid{};
};

// The daemon process with its standard output and error collected.
class Daemon {
  public:
    explicit Daemon(const DaemonOptions& options = {})
        : process_(ownProgramCommand(KORVAN_DAEMON_PATH), {.environment = options.environment,
                                                           .stdoutFd = output_.writeEnd(),
                                                           .stderrFd = output_.writeEnd(),
                                                           .uid = options.uid,
                                                           .gid = options.gid,
                                                           .endsWithStartingThread = true}) {
        output_.closeWriteEnd();
        reader_ = std::thread([this] { collect(); });
    }

    ~Daemon() {
        process_.kill();
        if (reader_.joinable()) reader_.join();
    }

    void signal(int number) const { process_.signal(number); }
    pid_t pid() const { return process_.pid(); }

    std::string output() const {
        std::lock_guard lock(mutex_);
        return text_;
    }

    bool waitForOutput(const std::string& text, std::chrono::seconds deadline = 60s) const {
        return eventually([&] { return output().find(text) != std::string::npos; }, deadline);
    }

    // The wait status, or nothing if the process is still running at the deadline.
    std::optional<int> waitForExit(std::chrono::seconds deadline = 30s) {
        const auto status = process_.waitForExit(deadline);
        if (status) reader_.join();
        return status;
    }

  private:
    void collect() {
        char buffer[4096];
        while (true) {
            const ssize_t n = read(output_.readEnd(), buffer, sizeof buffer);
            if (n <= 0) {
                if (n < 0 && errno == EINTR) continue;
                return;
            }
            std::lock_guard lock(mutex_);
            text_.append(buffer, static_cast<size_t>(n));
        }
    }

    Pipe output_;
    ChildProcess process_;
    std::thread reader_;
    mutable std::mutex mutex_;
    std::string text_;
};

// A datagram socket standing in for the service manager's notification socket: collects
// every assignment (one per line of a datagram, as the service manager reads them) with the
// time it came.
class NotifySocket {
  public:
    struct Message {
        std::chrono::steady_clock::time_point at;
        std::string text;
    };

    NotifySocket() {
        char pattern[] = "/tmp/korvan-notify-XXXXXX";
        if (mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
        directory_ = pattern;
        path_ = directory_ + "/notify";
        fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        path_.copy(address.sun_path, sizeof address.sun_path - 1);
        if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            throw std::runtime_error("cannot bind the notification socket");
        }
        reader_ = std::thread([this] { collect(); });
    }

    ~NotifySocket() {
        stopping_ = true;
        reader_.join();
        close(fd_);
        std::filesystem::remove_all(directory_);
    }

    std::string variable() const { return "NOTIFY_SOCKET=" + path_; }

    std::vector<Message> messages() const {
        std::lock_guard lock(mutex_);
        return messages_;
    }

    // The latest message that starts with `prefix`, if any came.
    std::optional<Message> latest(const std::string& prefix) const {
        std::lock_guard lock(mutex_);
        for (auto it = messages_.rbegin(); it != messages_.rend(); ++it) {
            if (it->text.starts_with(prefix)) return *it;
        }
        return std::nullopt;
    }

    // Runs at the moment a message with this prefix arrives (on the reader thread).
    void onMessage(const std::string& prefix, std::function<void()> action) {
        std::lock_guard lock(mutex_);
        watchPrefix_ = prefix;
        action_ = std::move(action);
    }

  private:
    void collect() {
        while (!stopping_) {
            pollfd ready{fd_, POLLIN, 0};
            if (poll(&ready, 1, 100) <= 0) continue;
            char buffer[4096];
            const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
            if (n <= 0) continue;
            const auto at = std::chrono::steady_clock::now();
            std::istringstream lines(std::string(buffer, static_cast<size_t>(n)));
            for (std::string line; std::getline(lines, line);) {
                std::function<void()> action;
                {
                    std::lock_guard lock(mutex_);
                    messages_.push_back({at, line});
                    if (action_ && line.starts_with(watchPrefix_)) action = std::move(action_);
                }
                if (action) action();
            }
        }
    }

    std::string directory_;
    std::string path_;
    int fd_ = -1;
    std::atomic<bool> stopping_{false};
    std::thread reader_;
    mutable std::mutex mutex_;
    std::vector<Message> messages_;
    std::string watchPrefix_;
    std::function<void()> action_;
};

class DaemonProcessTest : public ::testing::Test {
  protected:
    PrivateBus bus;
    TestShelf shelf{TestShelf::Options{.port = KORVAN_DAEMON_SHELF_PORT}};
};

TEST_F(DaemonProcessTest, StopSignalsEndTheServiceInOrder) {
    for (int number : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(number);
        Daemon daemon;
        ASSERT_TRUE(eventually(livePublished, 30s)) << daemon.output();

        daemon.signal(number);
        daemon.signal(number);  // a second request changes nothing
        const auto status = daemon.waitForExit();
        ASSERT_TRUE(status.has_value()) << daemon.output();
        const std::string out = daemon.output();
        ASSERT_TRUE(WIFEXITED(*status)) << out;
        EXPECT_EQ(WEXITSTATUS(*status), 0) << out;

        EXPECT_NE(out.find("[<unknown>::<unknown>] Korvan-Client starting up..."),
                  std::string::npos)
            << out;
        EXPECT_NE(out.find("[<unknown>::<unknown>] Korvan-Client deep debug logging enabled."),
                  std::string::npos);
        const auto cleanup = out.find("[MainLoop::cleanup] Performing cleanup before shutdown...");
        const auto farewell =
            out.find("[MainLoop::run] SIGINT/SIGTERM received, Korvan-Client exiting gracefully.");
        ASSERT_NE(cleanup, std::string::npos) << out;
        ASSERT_NE(farewell, std::string::npos) << out;
        EXPECT_LT(cleanup, farewell);
    }
}

// Each run closes its session on the way out: a shelf that holds two sessions at most lets
// every one of twenty runs in a row log in, and none is left open.
TEST_F(DaemonProcessTest, RestartsNeverFillTheShelfsSessionTable) {
    shelf.control({{"sessionLimit", 2}});
    for (int run = 1; run <= 20; ++run) {
        SCOPED_TRACE(run);
        Daemon daemon;
        ASSERT_TRUE(eventually(livePublished, 30s)) << daemon.output();
        daemon.signal(SIGTERM);
        const auto status = daemon.waitForExit();
        ASSERT_TRUE(status.has_value()) << daemon.output();
        EXPECT_EQ(shelf.stats()["activeTokens"], 0) << daemon.output();
        ASSERT_TRUE(eventually([] { return !livePublished(); }, 30s));
    }
    EXPECT_EQ(shelf.stats()["responses"].value("503", 0), 0);
}

TEST_F(DaemonProcessTest, StopDuringALoginSeriesEndsIt) {
    shelf.control({{"loginStatus", 401}});
    Daemon daemon;
    ASSERT_TRUE(daemon.waitForOutput("Login attempt failed: Login failed. Status 401"))
        << daemon.output();
    daemon.signal(SIGTERM);
    const auto status = daemon.waitForExit();
    ASSERT_TRUE(status.has_value()) << daemon.output();
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << daemon.output();
    EXPECT_LE(shelf.stats()["logins"].get<int>(), 2) << "no new attempt after the stop";
}

// The daemon takes no arguments: any is refused with a usage line before anything starts (no
// bus name, no login), except --version.
TEST_F(DaemonProcessTest, ArgumentsAreRefusedExceptVersion) {
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        std::string out;  // start of standard output
        std::string err;  // start of standard error
    };
    // The guide's row for "korvan-client --help" typed at a shell.
    const std::string usageRow = "usage: korvan-client [--version]";
    const Case cases[] = {
        {{"--version"}, 0, "korvan-client 1.0.0", ""},
        {{"--help"}, 2, "", usageRow},
        {{"-h"}, 2, "", usageRow},
        {{"--version", "extra"}, 2, "", usageRow},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.front());
        const CommandResult result = runCommand(ownProgramCommand(KORVAN_DAEMON_PATH, c.args));
        EXPECT_EQ(result.exitCode, c.exitCode) << result.err;
        EXPECT_TRUE(result.out.starts_with(c.out)) << result.out;
        EXPECT_TRUE(result.err.starts_with(c.err)) << result.err;
    }
    EXPECT_EQ(shelf.stats()["logins"], 0);
    EXPECT_FALSE(livePublished());
}

TEST_F(DaemonProcessTest, OtherSignalsKeepTheirDefaultAction) {
    Daemon daemon;
    ASSERT_TRUE(daemon.waitForOutput("Korvan-Client deep debug logging enabled."))
        << daemon.output();
    daemon.signal(SIGHUP);
    const auto status = daemon.waitForExit();
    ASSERT_TRUE(status.has_value()) << daemon.output();
    ASSERT_TRUE(WIFSIGNALED(*status)) << daemon.output();
    EXPECT_EQ(WTERMSIG(*status), SIGHUP);
}

// Under a service manager: ready only once the record can be read, a status line that follows
// the shelf, and watchdog pings that keep coming while the loop backs off.
TEST_F(DaemonProcessTest, TellsTheServiceManagerReadinessStatusAndThatItLives) {
    NotifySocket manager;
    std::atomic<int> answeredAtReady{-1};
    manager.onMessage("READY=1", [&] {
        try {
            answeredAtReady = fetchShelves().size() == 2 ? 1 : 0;
        } catch (const std::exception&) {
            answeredAtReady = 0;
        }
    });
    // A watchdog period of 4 s: pings every 2 s, also in the middle of a long pause.
    Daemon daemon({.environment = {manager.variable(), "WATCHDOG_USEC=4000000"}});
    ASSERT_TRUE(eventually([&] { return answeredAtReady != -1; }, 30s)) << daemon.output();
    EXPECT_EQ(answeredAtReady, 1) << "READY=1 came before GetShelvesInfo answered";
    auto statusIs = [&](const std::string& start) {
        return eventually(
            [&] {
                const auto status = manager.latest("STATUS=");
                return status && status->text.starts_with("STATUS=" + start);
            },
            60s);
    };
    ASSERT_TRUE(statusIs("Live, updated ")) << daemon.output();

    shelf.control({{"refuse", true}});
    ASSERT_TRUE(statusIs("Stale since ")) << daemon.output();
    EXPECT_NE(manager.latest("STATUS=")->text.find("Connection refused"), std::string::npos)
        << manager.latest("STATUS=")->text;
    // The refused series backs off 2, 4, 8, 16 s: pings keep coming through those pauses, at
    // half the watchdog period.
    const auto backoffStart = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(20s);
    std::vector<std::chrono::steady_clock::time_point> pings{backoffStart};
    for (const auto& message : manager.messages()) {
        if (message.text == "WATCHDOG=1" && message.at > backoffStart) pings.push_back(message.at);
    }
    pings.push_back(std::chrono::steady_clock::now());
    for (size_t i = 1; i < pings.size(); ++i) {
        EXPECT_LT(pings[i] - pings[i - 1], 4s) << "a gap without WATCHDOG=1";
    }

    shelf.control({{"refuse", false}});
    ASSERT_TRUE(statusIs("Live, updated ")) << daemon.output();
    daemon.signal(SIGTERM);
    ASSERT_TRUE(daemon.waitForExit().has_value()) << daemon.output();
}

// Whether any account may reach the file: every directory above it searchable by others and
// the file itself readable by others.
bool reachableByEveryone(const std::filesystem::path& file) {
    namespace fs = std::filesystem;
    std::error_code error;
    if ((fs::status(file, error).permissions() & fs::perms::others_read) == fs::perms::none) {
        return false;
    }
    for (fs::path dir = file.parent_path(); !dir.empty() && dir != dir.root_path();
         dir = dir.parent_path()) {
        if ((fs::status(dir, error).permissions() & fs::perms::others_exec) == fs::perms::none) {
            return false;
        }
    }
    return true;
}

// As the packaged service runs: an account of its own, named by the bus policy, no root.
TEST_F(DaemonProcessTest, RunsAsAnUnprivilegedAccountNamedByThePolicy) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to start the daemon as another account";
    constexpr uid_t nobody = 65534;
    constexpr gid_t nogroup = 65534;
    for (const char* file : {KORVAN_DAEMON_PATH, KORVAN_DAEMON_TRUST_FILE}) {
        if (!reachableByEveryone(file)) {
            GTEST_SKIP() << file << " is not reachable for the account nobody (a directory "
                         << "above it is closed to others): cannot run the daemon as nobody";
        }
    }
    PrivateBus serviceBus("nobody");
    Daemon daemon({.uid = nobody, .gid = nogroup});
    ASSERT_TRUE(eventually(livePublished, 30s))
        << "the daemon as nobody did not publish (can nobody read the build tree and the trust "
           "file?)\n"
        << daemon.output();
    std::ifstream status("/proc/" + std::to_string(daemon.pid()) + "/status");
    std::string line;
    std::string uids;
    while (std::getline(status, line)) {
        if (line.starts_with("Uid:")) uids = line;
    }
    EXPECT_EQ(uids, "Uid:\t65534\t65534\t65534\t65534");
    daemon.signal(SIGTERM);
    const auto exit = daemon.waitForExit();
    ASSERT_TRUE(exit.has_value()) << daemon.output();
    EXPECT_TRUE(WIFEXITED(*exit) && WEXITSTATUS(*exit) == 0) << daemon.output();
}

}  // namespace
}  // namespace korvan::test
