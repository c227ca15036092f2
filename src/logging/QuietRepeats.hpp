#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace korvan::logging {

// Keeps a failure that repeats from flooding the journal: an unchanged failure is told once,
// then at most once every ten minutes with how often it came meanwhile. "Unchanged" ignores
// the numbers in the text (a streak count, a backoff), which change with every retry.
class QuietRepeats {
  public:
    using Clock = std::chrono::steady_clock;

    explicit QuietRepeats(Clock::duration every = std::chrono::minutes(10)) : every_(every) {}

    // The line to log for this failure now, or nullopt to stay quiet. A line told after
    // quiet repeats ends with " (repeated <n> times in <m> min)".
    std::optional<std::string> admit(const std::string& text, Clock::time_point now = Clock::now());

    // The failure is over: the next one is told at once.
    void clear() { shape_.reset(); }

  private:
    Clock::duration every_;
    std::optional<std::string> shape_;
    Clock::time_point told_{};
    uint64_t repeats_ = 0;
};

}  // namespace korvan::logging
