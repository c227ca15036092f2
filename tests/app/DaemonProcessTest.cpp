// The real executable as a process: a test build of korvan-client whose built-in base URL and
// trust file are the test shelf's on a fixed loopback port, on a private system bus.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <mutex>
#include <string>
#include <thread>

#include "LoopHarness.hpp"
#include "support/Eventually.hpp"
#include "support/bus/PrivateBus.hpp"
#include "support/shelf/TestShelf.hpp"

namespace korvan::test {
namespace {

using namespace std::chrono_literals;

// The daemon process with its standard error collected.
class Daemon {
  public:
    Daemon() {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        const char* path = KORVAN_DAEMON_PATH;
        const char* emulator = KORVAN_TEST_EMULATOR;
        pid_ = fork();
        if (pid_ == 0) {
            // Only async-signal-safe calls between fork and exec.
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            dup2(fds[1], STDERR_FILENO);
            dup2(fds[1], STDOUT_FILENO);
            if (emulator[0] != '\0') {
                execl(emulator, emulator, path, static_cast<char*>(nullptr));
            } else {
                execl(path, path, static_cast<char*>(nullptr));
            }
            _exit(127);
        }
        close(fds[1]);
        if (pid_ < 0) {
            close(fds[0]);
            throw std::runtime_error("fork failed");
        }
        readFd_ = fds[0];
        reader_ = std::thread([this] { collect(); });
    }

    ~Daemon() {
        if (pid_ > 0 && !exited_) {
            ::kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (reader_.joinable()) reader_.join();
        if (readFd_ >= 0) close(readFd_);
    }

    void signal(int number) const { ::kill(pid_, number); }

    std::string output() const {
        std::lock_guard lock(mutex_);
        return output_;
    }

    bool waitForOutput(const std::string& text, std::chrono::seconds deadline = 60s) const {
        return eventually([&] { return output().find(text) != std::string::npos; }, deadline);
    }

    // The wait status, or nothing if the process is still running at the deadline.
    std::optional<int> waitForExit(std::chrono::seconds deadline = 30s) {
        const auto end = std::chrono::steady_clock::now() + deadline;
        while (std::chrono::steady_clock::now() < end) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                exited_ = true;
                reader_.join();
                return status;
            }
            std::this_thread::sleep_for(20ms);
        }
        return std::nullopt;
    }

  private:
    void collect() {
        char buffer[4096];
        while (true) {
            const ssize_t n = read(readFd_, buffer, sizeof buffer);
            if (n <= 0) {
                if (n < 0 && errno == EINTR) continue;
                return;
            }
            std::lock_guard lock(mutex_);
            output_.append(buffer, static_cast<size_t>(n));
        }
    }

    pid_t pid_ = -1;
    int readFd_ = -1;
    bool exited_ = false;
    std::thread reader_;
    mutable std::mutex mutex_;
    std::string output_;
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

}  // namespace
}  // namespace korvan::test
