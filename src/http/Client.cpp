#include "http/Client.hpp"

#include <curl/curl.h>
#include <netdb.h>
#include <pthread.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <sstream>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_set>

namespace http {

namespace {

// Longest sleep of the transfer thread without a transfer, a timer or a wake-up.
constexpr int idlePollMs = 3600 * 1000;

std::once_flag curlGlobalInit;

void initCurlOnce() {
    std::call_once(curlGlobalInit, [] {
        if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
            throw Error("libcurl could not be initialised");
        }
    });
}

std::string describeLimit(size_t bytes) {
    constexpr size_t kibibyte = 1024;
    constexpr size_t mebibyte = 1024 * kibibyte;
    if (bytes >= mebibyte && bytes % mebibyte == 0)
        return std::to_string(bytes / mebibyte) + " MiB";
    if (bytes >= kibibyte && bytes % kibibyte == 0)
        return std::to_string(bytes / kibibyte) + " KiB";
    return std::to_string(bytes) + " bytes";
}

// Drops everything that pointed into one request; the common settings stay.
void forgetRequest(CURL* easy) {
    curl_easy_setopt(easy, CURLOPT_PRIVATE, nullptr);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, nullptr);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, nullptr);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, nullptr);
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, nullptr);
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, nullptr);
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(-1));
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
}

bool isHttpsUrl(std::string_view url) {
    constexpr std::string_view scheme = "https://";
    if (url.size() < scheme.size()) return false;
    for (size_t i = 0; i < scheme.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(url[i])) != scheme[i]) return false;
    }
    return true;
}

bool hasLineBreakOrNul(const std::string& text) {
    return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos;
}

// libcurl's messages carry elapsed times ("... after 1401 ms: ..."). Callers sort failures by
// the words and digits in the text, so a random duration must not end up in it.
std::string withoutElapsedTime(std::string text) {
    static constexpr std::string_view marker = " after ";
    size_t from = 0;
    while ((from = text.find(marker, from)) != std::string::npos) {
        size_t end = from + marker.size();
        const size_t digits = end;
        while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
        if (end == digits) {
            from = end;
            continue;
        }
        std::string_view rest(text.data() + end, text.size() - end);
        size_t unit = 0;
        if (rest.starts_with(" milliseconds")) {
            unit = std::string_view(" milliseconds").size();
        } else if (rest.starts_with(" ms")) {
            unit = std::string_view(" ms").size();
        }
        if (unit == 0) {
            from = end;
            continue;
        }
        text.erase(from, end + unit - from);
    }
    return text;
}

// Host part of a URL, without IPv6 brackets; empty when the URL cannot be parsed.
std::string hostOf(const std::string& url) {
    std::string host;
    CURLU* handle = curl_url();
    if (!handle) return host;
    if (curl_url_set(handle, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
        char* part = nullptr;
        if (curl_url_get(handle, CURLUPART_HOST, &part, 0) == CURLUE_OK && part) {
            host = part;
            curl_free(part);
        }
    }
    curl_url_cleanup(handle);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    }
    return host;
}

// The resolver's own words for why a host name does not resolve, or empty if it does now.
std::string resolverReason(const std::string& host) {
    if (host.empty()) return {};
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* result = nullptr;
    int rc = getaddrinfo(host.c_str(), nullptr, &hints, &result);
    if (rc == 0) {
        freeaddrinfo(result);
        return {};
    }
    if (rc == EAI_SYSTEM) return std::error_code(errno, std::generic_category()).message();
    return gai_strerror(rc);
}

bool isResolveFailure(CURLcode result) {
    return result == CURLE_COULDNT_RESOLVE_HOST || result == CURLE_COULDNT_RESOLVE_PROXY;
}

// "METHOD url", as failure texts name a request.
std::string describe(const detail::Request& request) { return request.method + " " + request.url; }

// A failure text with the resolver's reason why the URL's host does not resolve, if it has one.
std::string withResolverReason(std::string text, const std::string& url) {
    const std::string reason = resolverReason(hostOf(url));
    if (!reason.empty() && text.find(reason) == std::string::npos) text += " (" + reason + ")";
    return text;
}

}  // namespace

namespace detail {

class Engine {
  public:
    explicit Engine(const ClientOptions& options) : options_(options) {}
    ~Engine() { stop(); }

    void start();
    void stop();
    Promise submit(Request request);
    std::optional<Response> perform(Request request, std::chrono::milliseconds timeout);
    uint64_t connectionsOpened() const { return connectionsOpened_.load(); }

  private:
    struct Transfer {
        Request request;
        std::shared_ptr<PromiseState> promise;
        CURL* easy = nullptr;
        curl_slist* headerList = nullptr;
        std::string body;
        HeaderCollection headers;
        bool bodyTooLarge = false;
        size_t maxBodyBytes = 0;
        size_t headerBytes = 0;
        size_t headerFields = 0;
        std::string refusal;  // why a callback ended the transfer, if one did
        const Engine* engine = nullptr;
        char errorText[CURL_ERROR_SIZE] = {};
    };

    enum class State { Idle, Running, Stopped };

    void transferLoop();
    bool transferRound();
    void completionLoop();
    void post(std::function<void()> task);
    void startTransfer(std::unique_ptr<Transfer> transfer);
    void prepare(Transfer& transfer, CURL* easy);
    void checkPolicy(const Request& request) const;
    // A caller's transfer runs in a lane of its own: a transfer set with one handle, which
    // keeps its connection alive for the next caller.
    struct Lane {
        CURLM* multi = nullptr;
        CURL* easy = nullptr;
    };
    struct CallerTransfer {
        Lane lane;
        Transfer transfer;
    };
    Lane takeLane(const Request& request);
    void releaseLane(CallerTransfer& job, bool reusable);
    std::optional<CURLcode> drive(const Lane& lane,
                                  std::chrono::steady_clock::time_point deadline) const;
    void finishInBackground(std::unique_ptr<CallerTransfer> job);
    void stopCallerTransfers();
    Response finishHere(Transfer& transfer, CURLcode result);
    void countConnections(CURL* easy);
    void finishTransfer(CURL* easy, CURLcode result);
    void abandon(std::unique_ptr<Transfer> transfer);
    void releaseHandle(Transfer& transfer, bool reusable = true);
    void configureHandle(CURL* easy);
    bool onWorkerThread() const;
    void startOrFail(std::unique_ptr<Transfer> transfer);
    void settle(const std::shared_ptr<PromiseState>& promise, std::string text) noexcept;
    std::string failureText(const Transfer& transfer, CURLcode result, long osErrno) const;
    void deliver(Transfer& transfer, CURLcode result, long status, long osErrno);

    static size_t onBody(char* data, size_t size, size_t count, void* user);
    static size_t onHeader(char* data, size_t size, size_t count, void* user);
    bool storeHeader(Transfer& transfer, std::string_view line) const;

    const ClientOptions options_;

    // Guards state_, incoming_ and the use of multi_ from other threads (wake-up only).
    std::mutex mutex_;
    State state_ = State::Idle;
    std::vector<std::unique_ptr<Transfer>> incoming_;
    CURLM* multi_ = nullptr;

    // Serialises stop() callers, so a second caller returns only once the first has joined.
    std::mutex stopMutex_;

    // Owned by the transfer thread while it runs.
    std::unordered_set<Transfer*> active_;
    std::vector<CURL*> idleHandles_;

    std::mutex tasksMutex_;
    std::condition_variable tasksChanged_;
    std::deque<std::function<void()>> tasks_;
    bool tasksClosed_ = false;

    std::thread transferThread_;
    std::vector<std::thread> completionThreads_;
    std::atomic<uint64_t> connectionsOpened_{0};

    // Transfers that callers run on their own thread (perform). Lanes being driven (by a
    // caller, or by a finisher after the caller gave up) are woken by stop(); a finisher is
    // joined once done.
    struct Finisher {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::atomic<bool> stopping_{false};
    std::mutex callersMutex_;
    std::condition_variable lanesReleased_;
    std::vector<Lane> idleLanes_;
    std::unordered_set<CURLM*> drivenLanes_;
    std::vector<Finisher> finishers_;
};

void Engine::start() {
    initCurlOnce();
    std::lock_guard lock(mutex_);
    if (state_ != State::Idle) throw Error("HTTP client is already initialised or shut down");
    multi_ = curl_multi_init();
    if (!multi_) throw Error("libcurl could not create a transfer set");
    curl_multi_setopt(multi_, CURLMOPT_MAX_HOST_CONNECTIONS,
                      static_cast<long>(std::max(1, options_.maxConnectionsPerHost())));
    const int handlerThreads = std::max(1, options_.threads() - 1);
    try {
        transferThread_ = std::thread([this] { transferLoop(); });
        // Named for top -H and the benchmarks; a name that cannot be set changes nothing.
        pthread_setname_np(transferThread_.native_handle(), "http-transfer");
        for (int i = 0; i < handlerThreads; ++i) {
            completionThreads_.emplace_back([this] { completionLoop(); });
            pthread_setname_np(completionThreads_.back().native_handle(), "http-handler");
        }
    } catch (...) {
        state_ = State::Stopped;
        curl_multi_wakeup(multi_);
        {
            std::lock_guard tasksLock(tasksMutex_);
            tasksClosed_ = true;
        }
        tasksChanged_.notify_all();
        throw;
    }
    state_ = State::Running;
}

bool Engine::onWorkerThread() const {
    const auto self = std::this_thread::get_id();
    if (transferThread_.get_id() == self) return true;
    return std::any_of(completionThreads_.begin(), completionThreads_.end(),
                       [&](const std::thread& t) { return t.get_id() == self; });
}

void Engine::stop() {
    std::lock_guard stopLock(stopMutex_);
    {
        std::lock_guard lock(mutex_);
        if (state_ == State::Running) curl_multi_wakeup(multi_);
        state_ = State::Stopped;
    }
    stopCallerTransfers();
    // A handler that shuts its own client down cannot join itself; the destructor (on
    // another thread) finishes the job.
    if (onWorkerThread()) return;

    if (transferThread_.joinable()) transferThread_.join();
    {
        std::lock_guard tasksLock(tasksMutex_);
        tasksClosed_ = true;
    }
    tasksChanged_.notify_all();
    for (auto& thread : completionThreads_) {
        if (thread.joinable()) thread.join();
    }
    completionThreads_.clear();

    std::lock_guard lock(mutex_);
    for (CURL* easy : idleHandles_) curl_easy_cleanup(easy);
    idleHandles_.clear();
    if (multi_) {
        curl_multi_cleanup(multi_);
        multi_ = nullptr;
    }
}

Promise Engine::submit(Request request) {
    auto promise = std::make_shared<PromiseState>();
    try {
        checkPolicy(request);
    } catch (const Error&) {
        promise->reject(std::current_exception());
        return Promise(promise);
    }
    auto transfer = std::make_unique<Transfer>();
    transfer->request = std::move(request);
    transfer->promise = promise;
    {
        std::lock_guard lock(mutex_);
        if (state_ == State::Running) {
            incoming_.push_back(std::move(transfer));
            curl_multi_wakeup(multi_);
            return Promise(promise);
        }
    }
    const char* why = "HTTP client is shut down";
    promise->reject(std::make_exception_ptr(
        Error(std::string(why) + " (" + describe(transfer->request) + ")")));
    return Promise(promise);
}

void Engine::checkPolicy(const Request& request) const {
    if (options_.tlsVerification() == TlsVerification::PeerAndHost && !isHttpsUrl(request.url)) {
        throw Error("Only https URLs are allowed (" + describe(request) + ")");
    }
    // Without a trust file libcurl would fall back to the system's public authorities, which
    // would vouch for anyone's certificate for the shelf's address.
    if (options_.tlsVerification() == TlsVerification::PeerAndHost &&
        options_.trustFile().empty()) {
        throw Error("No trust file is configured for certificate verification (" +
                    describe(request) + ")");
    }
}

// A request run on the caller's thread, which waits for it anyway: no hand-off to the transfer
// thread and back, no handler thread. A caller that gives up abandons the request without
// cancelling it: a finisher thread lets it run to its answer or its transfer bound.
std::optional<Response> Engine::perform(Request request, std::chrono::milliseconds timeout) {
    checkPolicy(request);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    auto job = std::make_unique<CallerTransfer>();
    job->transfer.request = std::move(request);
    const Request& sent = job->transfer.request;
    job->lane = takeLane(sent);
    // Released on every way out, unless a finisher takes the transfer over.
    struct Release {
        Engine& engine;
        std::unique_ptr<CallerTransfer>& job;
        bool reusable = false;
        ~Release() {
            if (job) engine.releaseLane(*job, reusable);
        }
    } release{*this, job};
    prepare(job->transfer, job->lane.easy);
    if (curl_multi_add_handle(job->lane.multi, job->lane.easy) != CURLM_OK) {
        throw Error("Could not start the transfer (" + describe(sent) + ")");
    }
    const std::optional<CURLcode> result = drive(job->lane, deadline);
    if (!result && !stopping_) {
        finishInBackground(std::move(job));
        return std::nullopt;
    }
    if (!result) {
        throw Error("HTTP client shut down before the request completed (" + describe(sent) + ")");
    }
    release.reusable = *result == CURLE_OK;
    return finishHere(job->transfer, *result);
}

Engine::Lane Engine::takeLane(const Request& request) {
    std::lock_guard lock(callersMutex_);
    if (stopping_) throw Error("HTTP client is shut down (" + describe(request) + ")");
    std::erase_if(finishers_, [](Finisher& finisher) {
        if (!*finisher.done) return false;
        finisher.thread.join();
        return true;
    });
    Lane lane;
    if (!idleLanes_.empty()) {
        lane = idleLanes_.back();
        idleLanes_.pop_back();
    } else {
        lane.multi = curl_multi_init();
        lane.easy = lane.multi ? curl_easy_init() : nullptr;
        if (!lane.easy) {
            if (lane.multi) curl_multi_cleanup(lane.multi);
            throw Error("Could not create a transfer (" + describe(request) + ")");
        }
        configureHandle(lane.easy);
    }
    drivenLanes_.insert(lane.multi);
    return lane;
}

// A lane whose transfer failed is not reused (see deliver); at most a few are kept.
void Engine::releaseLane(CallerTransfer& job, bool reusable) {
    Lane lane = std::exchange(job.lane, Lane{});
    curl_multi_remove_handle(lane.multi, lane.easy);
    if (reusable) forgetRequest(lane.easy);
    job.transfer.easy = nullptr;
    curl_slist_free_all(std::exchange(job.transfer.headerList, nullptr));
    {
        std::lock_guard lock(callersMutex_);
        drivenLanes_.erase(lane.multi);
        if (reusable && !stopping_ && idleLanes_.size() < 4) {
            idleLanes_.push_back(lane);
            lane = Lane{};
        }
    }
    if (lane.easy) curl_easy_cleanup(lane.easy);
    if (lane.multi) curl_multi_cleanup(lane.multi);
    lanesReleased_.notify_all();
}

// Runs the lane's transfer until it is done (its result), or until the deadline passes or the
// client stops (std::nullopt).
std::optional<CURLcode> Engine::drive(const Lane& lane,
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
        if (stopping_ || left.count() <= 0) return std::nullopt;
        // libcurl's own timers (the transfer bound among them) shorten this wait.
        const auto wait = std::min<int64_t>(left.count(), idlePollMs);
        curl_multi_poll(lane.multi, nullptr, 0, static_cast<int>(wait), nullptr);
    }
}

// The caller gave up: the request runs on to its answer (discarded) or its transfer bound on a
// thread of its own, as a request sent with send() would. stop() ends and joins it.
void Engine::finishInBackground(std::unique_ptr<CallerTransfer> job) {
    std::shared_ptr<CallerTransfer> owned(std::move(job));
    auto done = std::make_shared<std::atomic<bool>>(false);
    try {
        std::lock_guard lock(callersMutex_);
        finishers_.reserve(finishers_.size() + 1);  // a started thread must find its place
        finishers_.push_back({std::thread([this, owned, done] {
                                  const auto result = drive(
                                      owned->lane, std::chrono::steady_clock::time_point::max());
                                  releaseLane(*owned, result == CURLE_OK);
                                  *done = true;
                              }),
                              done});
        return;
    } catch (...) {
    }
    releaseLane(*owned, false);  // no thread to be had: the request is cancelled instead
}

void Engine::stopCallerTransfers() {
    stopping_ = true;
    std::vector<Finisher> finishers;
    {
        std::unique_lock lock(callersMutex_);
        for (CURLM* multi : drivenLanes_) curl_multi_wakeup(multi);
        lanesReleased_.wait(lock, [this] { return drivenLanes_.empty(); });
        finishers.swap(finishers_);
        for (const Lane& lane : idleLanes_) {
            curl_easy_cleanup(lane.easy);
            curl_multi_cleanup(lane.multi);
        }
        idleLanes_.clear();
    }
    for (auto& finisher : finishers) finisher.thread.join();
}

// The response of a finished caller transfer, or its failure thrown as an http::Error in the
// same words as a sent request's.
Response Engine::finishHere(Transfer& transfer, CURLcode result) {
    CURL* easy = transfer.easy;
    countConnections(easy);
    if (result == CURLE_OK) {
        long status = 0;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
        return Response(static_cast<int>(status), std::move(transfer.body),
                        std::move(transfer.headers));
    }
    long osErrno = 0;
    curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &osErrno);
    std::string text = failureText(transfer, result, osErrno);
    if (isResolveFailure(result)) text = withResolverReason(std::move(text), transfer.request.url);
    throw Error(text);
}

void Engine::countConnections(CURL* easy) {
    long connects = 0;
    if (curl_easy_getinfo(easy, CURLINFO_NUM_CONNECTS, &connects) == CURLE_OK && connects > 0) {
        connectionsOpened_ += static_cast<uint64_t>(connects);
    }
}

void Engine::post(std::function<void()> task) {
    {
        std::lock_guard lock(tasksMutex_);
        tasks_.push_back(std::move(task));
    }
    tasksChanged_.notify_one();
}

void Engine::completionLoop() {
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(tasksMutex_);
            tasksChanged_.wait(lock, [this] { return !tasks_.empty() || tasksClosed_; });
            if (tasks_.empty()) return;
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        // A throwing handler must not end the worker; its request is settled already.
        try {
            task();
        } catch (...) {
        }
    }
}

void Engine::transferLoop() {
    for (;;) {
        try {
            if (!transferRound()) return;
        } catch (...) {
            // A round that failed (out of memory) is tried again after the poll below; the
            // transfers it could not start or finish were settled where they failed.
        }
        // Sleeps until a socket is ready, libcurl's next timer, or a wake-up from submit/stop.
        // Nothing to do means no wake-up at all: libcurl's own timers (transfer bounds,
        // connection upkeep) shorten this wait whenever they are due.
        curl_multi_poll(multi_, nullptr, 0, idlePollMs, nullptr);
    }
}

// One round of the transfer thread: takes new requests, drives libcurl, completes what is
// done. False once the client is stopping and every transfer has been abandoned.
bool Engine::transferRound() {
    {
        std::vector<std::unique_ptr<Transfer>> fresh;
        bool stopping = false;
        {
            std::lock_guard lock(mutex_);
            fresh.swap(incoming_);
            stopping = state_ == State::Stopped;
        }
        if (stopping) {
            for (auto& transfer : fresh) abandon(std::move(transfer));
            std::vector<Transfer*> active(active_.begin(), active_.end());
            active_.clear();
            for (Transfer* transfer : active) {
                curl_multi_remove_handle(multi_, transfer->easy);
                abandon(std::unique_ptr<Transfer>(transfer));
            }
            return false;
        }
        for (auto& transfer : fresh) startOrFail(std::move(transfer));
    }
    int running = 0;
    curl_multi_perform(multi_, &running);
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi_, &queued)) {
        if (message->msg == CURLMSG_DONE)
            finishTransfer(message->easy_handle, message->data.result);
    }
    return true;
}

// Both callbacks run inside libcurl: nothing may be thrown through it. Returning fewer bytes
// than offered ends the transfer with CURLE_WRITE_ERROR; `refusal` says why.
size_t Engine::onBody(char* data, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const size_t bytes = size * count;
    if (transfer->body.size() + bytes > transfer->maxBodyBytes) {
        transfer->bodyTooLarge = true;
        return 0;
    }
    try {
        transfer->body.append(data, bytes);
    } catch (const std::exception& error) {
        transfer->refusal = std::string("Response body could not be stored: ") + error.what();
        return 0;
    }
    return bytes;
}

size_t Engine::onHeader(char* data, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const size_t bytes = size * count;
    try {
        return transfer->engine->storeHeader(*transfer, std::string_view(data, bytes)) ? bytes : 0;
    } catch (const std::exception& error) {
        transfer->refusal = std::string("Response headers could not be stored: ") + error.what();
        return 0;
    }
}

bool Engine::storeHeader(Transfer& transfer, std::string_view line) const {
    transfer.headerBytes += line.size();
    if (transfer.headerBytes > options_.maxHeaderBytes()) {
        transfer.refusal =
            "Response headers exceed the limit of " + describeLimit(options_.maxHeaderBytes());
        return false;
    }
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.starts_with("HTTP/")) {
        // A new status line (interim 1xx answer, then the final one): start over.
        transfer.headers = HeaderCollection();
        transfer.headerFields = 0;
        return true;
    }
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) return true;
    if (++transfer.headerFields > options_.maxHeaderFields()) {
        transfer.refusal = "Response has more than " + std::to_string(options_.maxHeaderFields()) +
                           " header fields";
        return false;
    }
    std::string_view name = line.substr(0, colon);
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
        value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    transfer.headers.add(std::string(name), std::string(value));
    return true;
}

// Settings that are the same for every request; a handle keeps them while it is reused.
void Engine::configureHandle(CURL* easy) {
    const bool verified = options_.tlsVerification() == TlsVerification::PeerAndHost;
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, verified ? "https" : "http,https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    // An empty proxy turns proxies off, whatever https_proxy or ALL_PROXY say: this client
    // reads no environment, and a proxy would turn a reachable shelf into a refused one.
    curl_easy_setopt(easy, CURLOPT_PROXY, "");
    curl_easy_setopt(easy, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Engine::onBody);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Engine::onHeader);
    curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE,
                     static_cast<curl_off_t>(options_.maxBodyBytes()));
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS,
                     static_cast<long>(std::max<int64_t>(1, options_.transferBound().count())));
    if (verified) {
        curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
        if (!options_.trustFile().empty()) {
            // Trust exactly this chain, not the system's certificate store as well.
            curl_easy_setopt(easy, CURLOPT_CAINFO, options_.trustFile().c_str());
            curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
        }
    } else {
        curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 0L);
        curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 0L);
    }
}

void Engine::startTransfer(std::unique_ptr<Transfer> transfer) {
    CURL* easy = nullptr;
    if (!idleHandles_.empty()) {
        easy = idleHandles_.back();
        idleHandles_.pop_back();
    } else {
        easy = curl_easy_init();
        if (easy) configureHandle(easy);
    }
    if (!easy) {
        auto promise = transfer->promise;
        auto text = "Could not create a transfer (" + describe(transfer->request) + ")";
        post([promise, text] { promise->reject(std::make_exception_ptr(Error(text))); });
        return;
    }
    Transfer& t = *transfer;
    prepare(t, easy);

    // Registered first, so that a handle libcurl holds always has an owner in active_.
    active_.insert(&t);
    if (curl_multi_add_handle(multi_, easy) != CURLM_OK) {
        active_.erase(&t);
        auto promise = t.promise;
        auto text = "Could not start the transfer (" + describe(t.request) + ")";
        releaseHandle(t);
        post([promise, text] { promise->reject(std::make_exception_ptr(Error(text))); });
        return;
    }
    static_cast<void>(transfer.release());
}

// Points the handle at this request: URL, headers, method and body, and where the answer goes.
void Engine::prepare(Transfer& t, CURL* easy) {
    t.easy = easy;
    t.maxBodyBytes = options_.maxBodyBytes();
    t.engine = this;

    curl_easy_setopt(easy, CURLOPT_URL, t.request.url.c_str());
    curl_easy_setopt(easy, CURLOPT_PRIVATE, &t);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, t.errorText);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &t);

    // "Name;" is libcurl's way of sending a header with an empty value ("Name:" would
    // suppress the header instead).
    for (const auto& [name, value] : t.request.headers) {
        const std::string line = value.empty() ? name + ";" : name + ": " + value;
        t.headerList = curl_slist_append(t.headerList, line.c_str());
    }
    t.headerList = curl_slist_append(t.headerList, "Expect:");
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, t.headerList);

    if (t.request.method == "GET") {
        curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    } else if (!t.request.body && t.request.method != "POST") {
        // A method without a body (DELETE): a GET under another name.
        curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
        curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, t.request.method.c_str());
    } else {
        if (t.request.method == "POST") {
            curl_easy_setopt(easy, CURLOPT_POST, 1L);
        } else {
            curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, t.request.method.c_str());
        }
        if (!t.request.body) t.request.body.emplace();
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(t.request.body->size()));
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, t.request.body->data());
    }
}

// Settles a promise from the transfer thread: on a handler thread if the task can be queued,
// here otherwise. Never throws.
void Engine::settle(const std::shared_ptr<PromiseState>& promise, std::string text) noexcept {
    try {
        auto error = std::make_exception_ptr(Error(text));
        try {
            post([promise, error] { promise->reject(error); });
        } catch (...) {
            promise->reject(error);
        }
    } catch (...) {
        promise->reject(std::current_exception());
    }
}

void Engine::startOrFail(std::unique_ptr<Transfer> transfer) {
    auto promise = transfer->promise;
    try {
        startTransfer(std::move(transfer));
    } catch (const std::exception& error) {
        settle(promise, std::string("Could not start the transfer: ") + error.what());
    }
}

void Engine::releaseHandle(Transfer& transfer, bool reusable) {
    if (transfer.easy && !reusable) {
        curl_easy_cleanup(transfer.easy);
        transfer.easy = nullptr;
    }
    if (transfer.easy) {
        forgetRequest(transfer.easy);
        bool kept = false;
        if (idleHandles_.size() < 16) {
            try {
                idleHandles_.push_back(transfer.easy);
                kept = true;
            } catch (...) {
            }
        }
        if (!kept) curl_easy_cleanup(transfer.easy);
        transfer.easy = nullptr;
    }
    curl_slist_free_all(transfer.headerList);
    transfer.headerList = nullptr;
}

void Engine::abandon(std::unique_ptr<Transfer> transfer) {
    releaseHandle(*transfer);
    auto promise = transfer->promise;
    settle(promise, "HTTP client shut down before the request completed (" +
                        describe(transfer->request) + ")");
}

void Engine::finishTransfer(CURL* easy, CURLcode result) {
    char* privateData = nullptr;
    curl_easy_getinfo(easy, CURLINFO_PRIVATE, &privateData);
    auto* raw = reinterpret_cast<Transfer*>(privateData);
    if (!raw) return;
    std::unique_ptr<Transfer> transfer(raw);
    active_.erase(raw);
    curl_multi_remove_handle(multi_, easy);

    countConnections(easy);
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    long osErrno = 0;
    curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &osErrno);

    auto promise = transfer->promise;
    try {
        deliver(*transfer, result, status, osErrno);
    } catch (const std::exception& error) {
        settle(promise, std::string("Could not complete the transfer: ") + error.what());
    }
}

void Engine::deliver(Transfer& transfer, CURLcode result, long status, long osErrno) {
    auto promise = transfer.promise;
    if (result == CURLE_OK) {
        Response response(static_cast<int>(status), std::move(transfer.body),
                          std::move(transfer.headers));
        releaseHandle(transfer);
        post([promise, response = std::move(response)]() mutable {
            promise->fulfil(std::move(response));
        });
        return;
    }

    // libcurl 7.88 keeps a handle's last connect errno across transfers, so a handle that
    // failed is not reused: a later, unrelated failure must not inherit "Connection refused".
    releaseHandle(transfer, false);
    const std::string text = failureText(transfer, result, osErrno);
    if (isResolveFailure(result)) {
        // Ask the resolver again on a handler thread (it may take a while) and quote its reason.
        post([promise, text, url = transfer.request.url] {
            promise->reject(std::make_exception_ptr(Error(withResolverReason(text, url))));
        });
        return;
    }
    post([promise, text] { promise->reject(std::make_exception_ptr(Error(text))); });
}

std::string Engine::failureText(const Transfer& transfer, CURLcode result, long osErrno) const {
    const std::string what = describe(transfer.request);
    switch (result) {
        case CURLE_OPERATION_TIMEDOUT:
            return "Transfer timed out after " + std::to_string(options_.transferBound().count()) +
                   " ms (" + what + ")";
        case CURLE_FILESIZE_EXCEEDED:
            return "Response body exceeds the limit of " + describeLimit(options_.maxBodyBytes()) +
                   " (" + what + ")";
        case CURLE_WRITE_ERROR:
            if (transfer.bodyTooLarge) {
                return "Response body exceeds the limit of " +
                       describeLimit(options_.maxBodyBytes()) + " (" + what + ")";
            }
            if (!transfer.refusal.empty()) return transfer.refusal + " (" + what + ")";
            break;
        default:
            break;
    }
    const std::string detail =
        withoutElapsedTime(transfer.errorText[0] ? transfer.errorText : curl_easy_strerror(result));
    std::string text = what + ": " + detail;
    if (osErrno != 0) {
        const std::string reason =
            std::error_code(static_cast<int>(osErrno), std::generic_category()).message();
        if (text.find(reason) == std::string::npos) text += ": " + reason;
    }
    return text;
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
    if (name.empty() || hasLineBreakOrNul(name) || hasLineBreakOrNul(text) ||
        name.find(':') != std::string::npos) {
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

std::optional<Response> RequestBuilder::sendAndWait(std::chrono::milliseconds timeout) {
    if (!invalidHeader_.empty()) {
        throw Error("Header " + invalidHeader_ + " has an invalid name or value (" +
                    describe(request_) + ")");
    }
    return client_.perform(std::move(request_), timeout);
}

Promise RequestBuilder::send() {
    if (!invalidHeader_.empty()) {
        auto promise = std::make_shared<detail::PromiseState>();
        promise->reject(std::make_exception_ptr(Error("Header " + invalidHeader_ +
                                                      " has an invalid name or value (" +
                                                      describe(request_) + ")")));
        return Promise(promise);
    }
    return client_.submit(std::move(request_));
}

Client::Client() = default;

Client::~Client() { shutdown(); }

void Client::init(const ClientOptions& options) {
    if (engine_) throw Error("HTTP client is already initialised");
    auto engine = std::make_unique<detail::Engine>(options);
    engine->start();
    engine_ = std::move(engine);
}

void Client::shutdown() {
    if (engine_) engine_->stop();
}

Promise Client::submit(detail::Request request) {
    if (!engine_) {
        auto promise = std::make_shared<detail::PromiseState>();
        promise->reject(std::make_exception_ptr(
            Error("HTTP client is not initialised (" + describe(request) + ")")));
        return Promise(promise);
    }
    return engine_->submit(std::move(request));
}

std::optional<Response> Client::perform(detail::Request request,
                                        std::chrono::milliseconds timeout) {
    if (!engine_) {
        throw Error("HTTP client is not initialised (" + describe(request) + ")");
    }
    return engine_->perform(std::move(request), timeout);
}

uint64_t Client::connectionsOpened() const { return engine_ ? engine_->connectionsOpened() : 0; }

}  // namespace http
