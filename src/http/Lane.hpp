#pragma once

#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "http/Client.hpp"

namespace http::detail {

// One libcurl handle in a transfer set of its own: it keeps its connection for the next
// request, runs on the thread that drives it, and can be woken from another thread.
struct Lane {
    CURLM* multi = nullptr;
    CURL* easy = nullptr;
    std::string host;  // scheme and authority of the URL it was opened for
    std::chrono::steady_clock::time_point idleSince{};
};

// The lanes of one client. Every lane, idle or busy (with its caller, or being finished after
// the caller gave up), holds one of its host's connection slots; the slots are counted across
// all clients of the process, so a client rebuilt while requests of the old one are still
// being finished stays within the limit too.
class LanePool {
  public:
    explicit LanePool(const ClientOptions& options) : options_(options) {}
    ~LanePool() { close(); }
    LanePool(const LanePool&) = delete;
    LanePool& operator=(const LanePool&) = delete;

    // An idle lane for the request's host, or a new one as soon as a slot is free, waiting at
    // most until `deadline`. The lane counts as driven by its caller until handed over or put
    // back. Throws http::Error naming the limit when no slot came free in time, and once the
    // pool is closed.
    Lane take(const Request& request, std::chrono::steady_clock::time_point deadline);

    // The caller's lane goes on to a thread that finishes its request: close() no longer
    // ends it.
    void handOver(const Lane& lane);

    // Back among the idle lanes, or closed (when not reusable or the pool is closed), which
    // frees its slot. A lane whose transfer failed is not reused: libcurl keeps a handle's last
    // connect errno, and a later failure must not inherit "Connection refused".
    void put(Lane lane, bool reusable);

    // Runs the lane's transfer until it is done (its result), or until the deadline passes or,
    // for a caller's lane, the pool closes (std::nullopt).
    std::optional<CURLcode> drive(const Lane& lane,
                                  std::chrono::steady_clock::time_point deadline) const;

    // Later takes fail; callers driving a lane or waiting for one are ended; idle lanes are
    // closed. Lanes being finished are left to finish. Idempotent.
    void close();
    bool closed() const { return closed_; }

  private:
    Lane open(const Request& request, std::string host);
    // Takes the idle lanes unused for longer than maxIdle out of the pool (their slots freed);
    // the caller closes them outside the lock.
    std::vector<Lane> takeStaleLanes(std::chrono::steady_clock::time_point now);

    const ClientOptions& options_;
    std::atomic<bool> closed_{false};
    // Guarded by the process-wide slot table's mutex.
    std::vector<Lane> idle_;
    std::unordered_set<CURLM*> driven_;  // lanes driven by a caller
};

}  // namespace http::detail
