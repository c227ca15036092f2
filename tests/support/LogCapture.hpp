/*
 * Captures log messages for tests by installing an observer on halvo's Logger for the lifetime of
 * a LogCapture; the destructor sets an empty observer, so only one capture should be alive at a
 * time. Messages may arrive from other threads, so every access locks the mutex, and lines()
 * returns a copy.
 */
#pragma once

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "halvo/Logger.hpp"

namespace korvan::test {

// Records every log message while alive. Messages also still go to standard error.
class LogCapture {
  public:
    using Level = halvo::logging::Logger::Level;
    struct Line {
        Level level;
        std::string context;
        std::string message;
    };

    // The observer holds this, which is why copying is deleted.
    LogCapture() {
        halvo::logging::Logger::setObserver(
            [this](Level level, const std::string& context, const std::string& message) {
                std::lock_guard lock(mutex_);
                lines_.push_back({level, context, message});
            });
    }
    ~LogCapture() { halvo::logging::Logger::setObserver({}); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<Line> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }

    void clear() {
        std::lock_guard lock(mutex_);
        lines_.clear();
    }

    // Number of messages that contain the given text.
    size_t count(const std::string& text) const {
        std::lock_guard lock(mutex_);
        return std::count_if(lines_.begin(), lines_.end(), [&](const Line& line) {
            return line.message.find(text) != std::string::npos;
        });
    }

    bool contains(const std::string& text) const { return count(text) > 0; }

  private:
    // Mutable so that the const readers can lock it.
    mutable std::mutex mutex_;
    std::vector<Line> lines_;
};

}  // namespace korvan::test
