#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "logging/ErrorLineFilter.hpp"

namespace korvan {

// What the reads of each resource failed with when it was last read, kept across cycles by
// the code that runs them, so that an outage of one resource is logged once, not every cycle.
class ResourceReadHistory {
  public:
    struct Entry {
        std::vector<std::string> lastFailures;  // empty after a good read
        uint32_t failedCycles = 0;              // reads in a row that failed
    };

    Entry& entry(const std::string& resource) { return entries_[resource]; }

    // A new cycle of reads starts; cycleFailure() says whether one of them failed since.
    void beginCycle() {
        cycleFailure_.reset();
        failedInCycle_.clear();
    }
    const std::optional<std::string>& cycleFailure() const { return cycleFailure_; }
    // Whether a read by this reader ("ACInput", ...) failed since beginCycle().
    bool failedInCycle(const std::string& name) const { return failedInCycle_.contains(name); }
    void noteCycleFailure(const std::string& name, const std::string& text) {
        if (!cycleFailure_) cycleFailure_ = name + ": " + text;
        failedInCycle_.insert(name);
    }

  private:
    std::unordered_map<std::string, Entry> entries_;
    std::optional<std::string> cycleFailure_;
    std::unordered_set<std::string> failedInCycle_;
};

// One read of one resource. While it lasts, an error line logged on this thread that the
// previous read of the same resource logged already is dropped. finish() or failedWith()
// record the outcome; the first good read after failed ones logs
// "<name>: read again after <n> failed cycles.". Without a history nothing is filtered.
class ResourceRead : private logging::ErrorLineFilter {
  public:
    ResourceRead(ResourceReadHistory* history, std::string name, const std::string& resource);
    ResourceRead(const ResourceRead&) = delete;
    ResourceRead& operator=(const ResourceRead&) = delete;

    // The read ran to its end; it failed if it logged an error line (shown or not).
    void finish();
    // The read ended with an error the caller reports itself.
    void failedWith(const std::string& text);

  private:
    bool admit(const std::string& message) override;

    ResourceReadHistory* history_ = nullptr;
    ResourceReadHistory::Entry* entry_ = nullptr;
    std::string name_;
    std::vector<std::string> failures_;
    std::optional<logging::ScopedErrorLineFilter> filter_;
};

}  // namespace korvan
