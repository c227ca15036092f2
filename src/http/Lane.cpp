#include "http/Lane.hpp"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <unordered_map>

#include "http/RequestPolicy.hpp"

namespace http::detail {
namespace {

// Longest single wait of a lane without a socket event, a libcurl timer or a wake-up.
constexpr int64_t idlePollMs = 3600 * 1000;

// Connections per host in use by every client of the process, and the lanes waiting for one.
struct HostSlots {
    std::mutex mutex;
    std::condition_variable changed;
    std::unordered_map<std::string, int> used;
};

// Never destroyed: threads finishing requests may outlive the statics at exit.
HostSlots& slots() {
    static auto* table = new HostSlots;
    return *table;
}

// "https://host:port" of a URL: the part a connection is kept for.
std::string hostKey(const std::string& url) {
    const size_t scheme = url.find("://");
    if (scheme == std::string::npos) return url;
    const size_t end = url.find_first_of("/?#", scheme + 3);
    return url.substr(0, end);
}

void destroy(const Lane& lane) {
    if (lane.easy) curl_easy_cleanup(lane.easy);
    if (lane.multi) curl_multi_cleanup(lane.multi);
}

}  // namespace

Lane LanePool::take(const Request& request, std::chrono::steady_clock::time_point deadline) {
    std::string host = hostKey(request.url);
    auto& table = slots();
    std::unique_lock lock(table.mutex);
    std::vector<Lane> stale = takeStaleLanes(std::chrono::steady_clock::now());
    if (!stale.empty()) {
        lock.unlock();
        for (const Lane& lane : stale) destroy(lane);
        lock.lock();
    }
    for (;;) {
        if (closed_) throw Error("HTTP client is shut down (" + describe(request) + ")");
        // The most recently used lane: the others age and are closed.
        const auto idle = std::find_if(idle_.rbegin(), idle_.rend(),
                                       [&](const Lane& lane) { return lane.host == host; });
        if (idle != idle_.rend()) {
            Lane lane = std::move(*idle);
            idle_.erase(std::next(idle).base());
            driven_.insert(lane.multi);
            return lane;
        }
        const int limit = std::max(1, options_.maxConnectionsPerHost());
        if (table.used[host] < limit) {
            ++table.used[host];
            break;
        }
        if (table.changed.wait_until(lock, deadline) == std::cv_status::timeout) {
            throw Error(ErrorKind::TimedOut,
                        "No connection to " + host + " came free in time: all " +
                            std::to_string(limit) + " allowed per host are in use (" +
                            describe(request) + ")");
        }
    }
    lock.unlock();
    return open(request, std::move(host));
}

// A new lane on a slot already taken; the slot goes back if the lane cannot be made.
Lane LanePool::open(const Request& request, std::string host) {
    Lane lane;
    lane.host = std::move(host);
    lane.multi = curl_multi_init();
    lane.easy = lane.multi ? curl_easy_init() : nullptr;
    if (lane.easy) configureHandle(options_, lane.easy);
    auto& table = slots();
    std::lock_guard lock(table.mutex);
    if (!lane.easy || closed_) {
        --table.used[lane.host];
        table.changed.notify_all();
        destroy(lane);
        if (closed_) throw Error("HTTP client is shut down (" + describe(request) + ")");
        throw Error("Could not create a transfer (" + describe(request) + ")");
    }
    driven_.insert(lane.multi);
    return lane;
}

void LanePool::handOver(const Lane& lane) {
    auto& table = slots();
    std::lock_guard lock(table.mutex);
    driven_.erase(lane.multi);
    table.changed.notify_all();
}

void LanePool::put(Lane lane, bool reusable) {
    curl_multi_remove_handle(lane.multi, lane.easy);
    if (reusable) forgetRequest(lane.easy);
    auto& table = slots();
    {
        std::lock_guard lock(table.mutex);
        driven_.erase(lane.multi);
        table.changed.notify_all();
        if (reusable && !closed_) {
            lane.idleSince = std::chrono::steady_clock::now();
            idle_.push_back(std::move(lane));
            return;
        }
        --table.used[lane.host];
    }
    destroy(lane);
}

std::vector<Lane> LanePool::takeStaleLanes(std::chrono::steady_clock::time_point now) {
    std::vector<Lane> stale;
    auto& table = slots();
    std::erase_if(idle_, [&](Lane& lane) {
        // Requests run one after the other use the most recent lane: the others age and go,
        // with their connections, soon after a burst (callers that gave up).
        if (now - lane.idleSince <= options_.maxIdle()) return false;
        --table.used[lane.host];
        stale.push_back(std::move(lane));
        return true;
    });
    if (!stale.empty()) table.changed.notify_all();
    return stale;
}

std::optional<CURLcode> LanePool::drive(const Lane& lane,
                                        std::chrono::steady_clock::time_point deadline) const {
    for (;;) {
        int running = 0;
        curl_multi_perform(lane.multi, &running);
        int queued = 0;
        while (CURLMsg* message = curl_multi_info_read(lane.multi, &queued)) {
            if (message->msg == CURLMSG_DONE) return message->data.result;
        }
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        if (closed_) {
            // Only a caller's lane is ended by a close; a lane being finished runs on.
            auto& table = slots();
            std::lock_guard lock(table.mutex);
            if (driven_.contains(lane.multi)) return std::nullopt;
        }
        // libcurl's own timers (the transfer bound among them) shorten this wait.
        curl_multi_poll(lane.multi, nullptr, 0,
                        static_cast<int>(std::min<int64_t>(left.count(), idlePollMs)), nullptr);
    }
}

void LanePool::close() {
    std::vector<Lane> idle;
    {
        auto& table = slots();
        std::unique_lock lock(table.mutex);
        closed_ = true;
        for (CURLM* multi : driven_) curl_multi_wakeup(multi);
        table.changed.notify_all();
        // Callers that were driving a lane leave it promptly, woken above.
        table.changed.wait(lock, [this] { return driven_.empty(); });
        idle.swap(idle_);
        for (const Lane& lane : idle) --table.used[lane.host];
        table.changed.notify_all();
    }
    for (const Lane& lane : idle) destroy(lane);
}

}  // namespace http::detail
