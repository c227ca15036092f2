#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "http/Engine.hpp"

namespace http::detail {
namespace {

// Requests of the process being finished, so that the process can wait for them before it
// exits. Never destroyed: those threads may outlive the statics.
struct FinishingCount {
    std::mutex mutex;
    std::condition_variable changed;
    size_t running = 0;
};

FinishingCount& finishing() {
    static auto* count = new FinishingCount;
    return *count;
}

// The late answer, if the request got one, and the follow-up it asks for.
std::optional<Request> followUpOf(LaneTransfer& job, CURLcode result, const LateAnswer& late) {
    if (!late || result != CURLE_OK) return std::nullopt;
    try {
        return late(outcomeOf(job.transfer, job.lane.easy, result));
    } catch (...) {
        return std::nullopt;  // nothing to follow up on a failure, or one that cannot be built
    }
}

bool allowed(const ClientOptions& options, const Request& request) {
    try {
        checkPolicy(options, request);
        return true;
    } catch (const Error&) {
        return false;
    }
}

void finish(const std::shared_ptr<Engine>& engine, std::shared_ptr<LaneTransfer> job,
            const LateAnswer& late) {
    // Within the transfer bound libcurl enforces: the wait itself needs no deadline.
    CURLcode result = engine->drive(*job, std::chrono::steady_clock::time_point::max())
                          .value_or(CURLE_OPERATION_TIMEDOUT);
    std::optional<Request> followUp = followUpOf(*job, result, late);
    if (followUp && allowed(engine->options(), *followUp)) {
        // On the same lane and connection: it needs no slot of its own.
        Lane lane = std::exchange(job->lane, Lane{});
        curl_multi_remove_handle(lane.multi, lane.easy);
        forgetRequest(lane.easy);
        job = std::make_shared<LaneTransfer>(std::move(*followUp), engine->options());
        job->lane = std::move(lane);
        try {
            engine->start(*job);
            result = engine
                         ->drive(*job, std::chrono::steady_clock::now() +
                                           engine->options().transferBound())
                         .value_or(CURLE_OPERATION_TIMEDOUT);
        } catch (...) {
            result = CURLE_ABORTED_BY_CALLBACK;
        }
    }
    engine->release(*job, result == CURLE_OK);
}

}  // namespace

void finishInBackground(std::shared_ptr<Engine> engine, std::unique_ptr<LaneTransfer> job,
                        LateAnswer late) {
    // A process that ends while a request is being finished gives it a moment first: the TLS
    // library cleans up at exit, under a thread still using it.
    static const bool waitsAtExit =
        std::atexit([] { Client::waitForFinishingRequests(std::chrono::seconds(2)); }) == 0;
    static_cast<void>(waitsAtExit);
    engine->lanes().handOver(job->lane);
    auto& count = finishing();
    {
        std::lock_guard lock(count.mutex);
        ++count.running;
    }
    std::shared_ptr<LaneTransfer> owned(std::move(job));
    try {
        std::thread([engine, owned, late = std::move(late)]() mutable {
            try {
                finish(engine, std::move(owned), late);
            } catch (...) {
                // Nothing of a finished request is reported; the lane went back in finish().
            }
            engine.reset();  // the engine may end here, before the count says so
            auto& count = finishing();
            std::lock_guard lock(count.mutex);
            --count.running;
            count.changed.notify_all();
        }).detach();
        return;
    } catch (...) {
    }
    // No thread to be had: the request is cancelled instead.
    engine->release(*owned, false);
    std::lock_guard lock(count.mutex);
    --count.running;
    count.changed.notify_all();
}

}  // namespace http::detail

namespace http {

bool Client::waitForFinishingRequests(std::chrono::milliseconds limit) {
    auto& count = detail::finishing();
    std::unique_lock lock(count.mutex);
    return count.changed.wait_for(lock, limit, [&] { return count.running == 0; });
}

size_t Client::finishingRequests() {
    auto& count = detail::finishing();
    std::lock_guard lock(count.mutex);
    return count.running;
}

}  // namespace http
