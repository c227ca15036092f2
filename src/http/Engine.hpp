#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include "http/Client.hpp"
#include "http/Lane.hpp"
#include "http/RequestPolicy.hpp"

namespace http::detail {

// A request on its lane.
struct LaneTransfer {
    LaneTransfer(Request request, const ClientOptions& options)
        : transfer(std::move(request), options) {}
    Lane lane;
    Transfer transfer;
};

// What one client shares with the threads that finish its abandoned requests: the options,
// the lanes and the connection count. Those threads keep it alive past the client.
class Engine : public std::enable_shared_from_this<Engine> {
  public:
    explicit Engine(const ClientOptions& options) : options_(options), lanes_(options_) {}

    // Runs the request on the caller's thread; see RequestBuilder::sendAndWait.
    std::optional<Response> perform(Request request, std::chrono::milliseconds timeout,
                                    LateAnswer late);

    // Points the job's lane at its request and starts the transfer.
    void start(LaneTransfer& job);
    // Drives the started transfer until it is done (its result, the connections it opened
    // counted) or the deadline passes (std::nullopt).
    std::optional<CURLcode> drive(LaneTransfer& job,
                                  std::chrono::steady_clock::time_point deadline);
    // Gives the job's lane back to the pool.
    void release(LaneTransfer& job, bool reusable);

    void stop() { lanes_.close(); }

    const ClientOptions& options() const { return options_; }
    LanePool& lanes() { return lanes_; }
    uint64_t connectionsOpened() const { return connectionsOpened_.load(); }

  private:
    const ClientOptions options_;
    LanePool lanes_;
    std::atomic<uint64_t> connectionsOpened_{0};
};

// Runs a request its caller gave up on to its end (within the transfer bound) on a thread of
// its own, then sends the follow-up `late` asks for, on the same lane. The thread exists only
// while it finishes; it holds the engine, never the client.
void finishInBackground(std::shared_ptr<Engine> engine, std::unique_ptr<LaneTransfer> job,
                        LateAnswer late);

}  // namespace http::detail
