#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/MainLoop.hpp"
#include "app/StopFlag.hpp"
#include "dbus/BusNames.hpp"
#include "dbus/ShelfInfo.hpp"
#include "support/shelf/TestShelf.hpp"

namespace korvan::test {

// Stands in for the loop's pause: records every requested pause and returns after a token
// wait instead of the real seconds. A test can hold the loop inside the pauses of one length
// to look at the published record while the loop stands still.
class PauseLog {
  public:
    void pause(int seconds) {
        std::unique_lock lock(mutex_);
        pauses_.push_back(seconds);
        changed_.notify_all();
        changed_.wait(lock, [&] { return !holds(seconds) || passes_ > 0 || stopRequested; });
        if (holds(seconds) && passes_ > 0) --passes_;
        changed_.wait_for(lock, std::chrono::milliseconds(5));
    }

    std::vector<int> pauses() const {
        std::lock_guard lock(mutex_);
        return pauses_;
    }

    // Waits (up to a generous deadline) until the predicate holds for the recorded pauses.
    bool waitFor(const std::function<bool(const std::vector<int>&)>& predicate,
                 std::chrono::seconds deadline = std::chrono::seconds(90)) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, deadline, [&] { return predicate(pauses_); });
    }

    // Waits until at least `count` pauses of `seconds` were requested.
    bool waitForCount(int seconds, size_t count,
                      std::chrono::seconds deadline = std::chrono::seconds(90)) {
        return waitFor(
            [&](const std::vector<int>& p) {
                return static_cast<size_t>(std::count(p.begin(), p.end(), seconds)) >= count;
            },
            deadline);
    }

    // Pauses of this length (or of any length) block until release() (or a stop).
    void hold(int seconds) {
        std::lock_guard lock(mutex_);
        held_ = seconds;
    }
    void holdEvery() { hold(anyLength); }
    void release() {
        std::lock_guard lock(mutex_);
        held_ = -1;
        changed_.notify_all();
    }
    // Lets one held pause end and holds the next one again.
    void passOne() {
        std::lock_guard lock(mutex_);
        ++passes_;
        changed_.notify_all();
    }
    void wakeAll() { changed_.notify_all(); }

  private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    static constexpr int anyLength = -2;
    bool holds(int seconds) const { return held_ == seconds || held_ == anyLength; }

    std::vector<int> pauses_;
    int held_ = -1;
    int passes_ = 0;
};

// A clock the test moves by hand.
class ManualClock {
  public:
    std::chrono::steady_clock::time_point now() const {
        std::lock_guard lock(mutex_);
        return now_;
    }
    void advance(std::chrono::seconds by) {
        std::lock_guard lock(mutex_);
        now_ += by;
    }

  private:
    mutable std::mutex mutex_;
    std::chrono::steady_clock::time_point now_{std::chrono::hours(1)};
};

inline ServiceConfig testConfig(const TestShelf& shelf) {
    ServiceConfig config;
    config.baseUrl = shelf.baseUrl();
    config.userName = TestShelf::defaultUserName();
    config.password = TestShelf::defaultPassword();
    config.busName = busnames::serviceName;
    config.objectPath = busnames::objectPath;
    return config;
}

// Runs a MainLoop on a thread of its own; stops it and waits for it on destruction.
class LoopRunner {
  public:
    // `customize` may change the environment further (for example its client factory).
    LoopRunner(const ServiceConfig& config, const std::string& trustFile, PauseLog& pauses,
               ManualClock* clock = nullptr,
               const std::function<void(LoopEnvironment&)>& customize = {})
        : pauses_(pauses) {
        stopRequested = 0;
        LoopEnvironment environment;
        environment.trustFile = trustFile;
        environment.pause = [&pauses](int seconds) { pauses.pause(seconds); };
        if (clock != nullptr) environment.now = [clock] { return clock->now(); };
        if (customize) customize(environment);
        loop_ = std::make_unique<MainLoop>(config, std::move(environment));
        thread_ = std::thread([this] { result_ = loop_->run(); });
    }

    ~LoopRunner() { stop(); }

    int stop() {
        if (thread_.joinable()) {
            stopRequested = 1;
            pauses_.release();
            pauses_.wakeAll();
            thread_.join();
            loop_.reset();
            stopRequested = 0;
        }
        return result_;
    }

  private:
    PauseLog& pauses_;
    std::unique_ptr<MainLoop> loop_;
    std::thread thread_;
    int result_ = -1;
};

// GetShelvesInfo once, on a connection of its own, as a one-off client calls it.
std::vector<DBus::ShelfInfo> fetchShelves();

// True once the service answers on the bus with the manager read from the shelf.
bool livePublished();

}  // namespace korvan::test
