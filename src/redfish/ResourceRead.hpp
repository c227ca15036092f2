#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace korvan {

// What one read of a resource came to. A failure that ends the cycle (the shelf unreachable,
// the session refused) is thrown instead, as a Failure.
struct ReadOutcome {
    enum class Result {
        Read,        // the document was decoded and taken over
        NotPresent,  // the shelf says the resource is not there (404)
        Failed,      // another status, or a document that could not be used
    };
    Result result = Result::Read;
    // Why it was not read, as it is logged, and where it was found (the log line's context).
    std::string reason;
    std::string context;

    static ReadOutcome read() { return {}; }
    static ReadOutcome notPresent(std::string context, std::string reason) {
        return {Result::NotPresent, std::move(reason), std::move(context)};
    }
    static ReadOutcome failed(std::string context, std::string reason) {
        return {Result::Failed, std::move(reason), std::move(context)};
    }
    bool wasRead() const { return result == Result::Read; }
};

// What the reads of each resource came to when it was last read, kept across cycles by the
// code that runs them, so that an outage of one resource is logged once, not every cycle.
class ResourceReadHistory {
  public:
    struct Entry {
        std::vector<std::string> lastFailures;  // empty after a good read
        uint32_t failedCycles = 0;              // reads in a row that failed
    };

    Entry& entry(const std::string& resource) { return entries_[resource]; }

    // A new cycle of reads starts; cycleFailure() says whether one of them failed since.
    void beginCycle() { cycleFailure_.reset(); }
    const std::optional<std::string>& cycleFailure() const { return cycleFailure_; }
    void noteCycleFailure(const std::string& name, const std::string& text) {
        if (!cycleFailure_) cycleFailure_ = name + ": " + text;
    }

  private:
    std::unordered_map<std::string, Entry> entries_;
    std::optional<std::string> cycleFailure_;
};

// One read of one resource. finish() or failedWith() record its outcome: a reason the previous
// read of the same resource gave already is not logged again, and the first good read after
// failed ones logs "<name>: read again after <n> failed cycles.". Without a history every
// reason is logged.
class ResourceRead {
  public:
    ResourceRead(ResourceReadHistory* history, std::string name, const std::string& resource);
    ResourceRead(const ResourceRead&) = delete;
    ResourceRead& operator=(const ResourceRead&) = delete;

    // The read ran to its end with this outcome, which is logged (once) unless it was read.
    ReadOutcome finish(ReadOutcome outcome);
    // The read ended with a failure that its caller reports itself.
    void failedWith(const std::string& text);

  private:
    void record(std::vector<std::string> failures);

    ResourceReadHistory* history_ = nullptr;
    ResourceReadHistory::Entry* entry_ = nullptr;
    std::string name_;
};

}  // namespace korvan
