/*
 * Sends HTTP requests through libcurl. RequestBuilder collects method, URL, headers and body;
 * Client checks that init ran and passes the request to the shared Engine, which runs it on a lane
 * taken from its pool until a deadline. A transfer that outlasts its deadline is handed to a
 * background thread rather than cancelled, and the caller gets no response. A lane goes back to
 * the pool as reusable only after a response was built from it.
 */
#include "http/Client.hpp"

#include <sstream>

#include "http/Engine.hpp"

namespace http {
namespace detail {

std::optional<Response> Engine::perform(Request request, std::chrono::milliseconds timeout,
                                        LateAnswer late) {
    checkPolicy(options_, request);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    auto job = std::make_unique<LaneTransfer>(std::move(request), options_);
    // One deadline bounds both waiting for a lane and driving the transfer, so time spent waiting
    // shortens the transfer.
    job->lane = lanes_.take(job->transfer.request, deadline);
    std::optional<CURLcode> result;
    try {
        start(*job);
        result = drive(*job, deadline);
    } catch (...) {
        // A failure while starting or driving returns the lane as not reusable before rethrowing.
        release(*job, false);
        throw;
    }
    // No result means either the deadline passed or the pool closed; lanes_.closed() tells the two
    // apart.
    if (!result && !lanes_.closed()) {
        // Given up, not cancelled: a thread of its own takes the request to its end.
        finishInBackground(shared_from_this(), std::move(job), std::move(late));
        return std::nullopt;
    }
    if (!result) {
        release(*job, false);
        throw Error("HTTP client shut down before the request completed (" +
                    describe(job->transfer.request) + ")");
    }
    try {
        Response response = outcomeOf(job->transfer, job->lane.easy, *result);
        // Reusable only once outcomeOf succeeded; if it throws, the lane goes back as not
        // reusable.
        release(*job, true);
        return response;
    } catch (...) {
        release(*job, false);
        throw;
    }
}

void Engine::start(LaneTransfer& job) {
    prepare(job.transfer, job.lane.easy);
    if (curl_multi_add_handle(job.lane.multi, job.lane.easy) != CURLM_OK) {
        throw Error("Could not start the transfer (" + describe(job.transfer.request) + ")");
    }
}

std::optional<CURLcode> Engine::drive(LaneTransfer& job,
                                      std::chrono::steady_clock::time_point deadline) {
    const auto result = lanes_.drive(job.lane, deadline);
    if (result) {
        long connects = 0;
        if (curl_easy_getinfo(job.lane.easy, CURLINFO_NUM_CONNECTS, &connects) == CURLE_OK &&
            connects > 0) {
            // Connections are counted only for transfers that finished here, not for those handed
            // to the background.
            connectionsOpened_ += static_cast<uint64_t>(connects);
        }
    }
    return result;
}

void Engine::release(LaneTransfer& job, bool reusable) {
    // Exchanging with an empty Lane makes a second release of the same job do nothing.
    if (job.lane.multi) lanes_.put(std::exchange(job.lane, Lane{}), reusable);
}

}  // namespace detail

RequestBuilder::RequestBuilder(Client& client, std::string method, std::string url)
    : client_(client) {
    request_.method = std::move(method);
    request_.url = std::move(url);
}

RequestBuilder& RequestBuilder::header(const std::shared_ptr<header::Header>& h) {
    if (!h) return *this;
    // One stream per thread, emptied for each header: building a stream (its locale) costs
    // more than writing a token into it, and every read sends one header.
    // Formatting a header may have left behind is reset too.
    thread_local std::ostringstream value;
    // Taken once per thread from the fresh stream, so each header starts from the stream's initial
    // flags.
    thread_local const std::ios_base::fmtflags defaultFlags = value.flags();
    value.str(std::string());
    value.clear();
    value.flags(defaultFlags);
    value.width(0);
    value.precision(6);
    value.fill(' ');
    h->write(value);
    std::string name = h->name() ? h->name() : "";
    std::string text = value.str();
    // A header taken from a server's answer must not smuggle further header lines in.
    if (name.empty() || detail::hasLineBreakOrNul(name) || detail::hasLineBreakOrNul(text) ||
        name.find(':') != std::string::npos) {
        // Only the first bad header is kept; building goes on and sendAndWait throws naming it.
        if (invalidHeader_.empty()) invalidHeader_ = name.empty() ? "(unnamed)" : name;
        return *this;
    }
    request_.headers.emplace_back(std::move(name), std::move(text));
    return *this;
}

RequestBuilder& RequestBuilder::body(std::string text) {
    request_.body = std::move(text);
    return *this;
}

std::optional<Response> RequestBuilder::sendAndWait(std::chrono::milliseconds timeout,
                                                    LateAnswer late) {
    if (!invalidHeader_.empty()) {
        throw Error("Header " + invalidHeader_ + " has an invalid name or value (" +
                    detail::describe(request_) + ")");
    }
    return client_.perform(std::move(request_), timeout, std::move(late));
}

Client::Client() = default;

Client::~Client() { shutdown(); }

void Client::init(const ClientOptions& options) {
    // A second init throws instead of replacing the engine and its pool.
    if (engine_) throw Error("HTTP client is already initialised");
    detail::initCurlOnce();
    engine_ = std::make_shared<detail::Engine>(options);
}

void Client::shutdown() {
    // engine_ is kept after stop, so perform after shutdown does not raise the not-initialised
    // error.
    if (engine_) engine_->stop();
}

std::optional<Response> Client::perform(Request request, std::chrono::milliseconds timeout,
                                        LateAnswer late) {
    if (!engine_) {
        throw Error("HTTP client is not initialised (" + detail::describe(request) + ")");
    }
    return engine_->perform(std::move(request), timeout, std::move(late));
}

// Reads 0 before init.
uint64_t Client::connectionsOpened() const { return engine_ ? engine_->connectionsOpened() : 0; }

}  // namespace http
