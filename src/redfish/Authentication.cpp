#include "redfish/Authentication.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <utility>

#include "logging/LogContext.hpp"
#include "redfish/DocumentBounds.hpp"
#include "redfish/ServicePaths.hpp"
#include "redfish/XAuthToken.hpp"

namespace korvan {

namespace {

constexpr auto loginWait = std::chrono::seconds(5);
constexpr auto closeWait = std::chrono::seconds(2);
// Sessions kept for a later close; beyond this the oldest is given up.
constexpr size_t maxPendingCloses = 8;

// The body's top-level "@odata.id", found without building a tree: a login answer is read
// before anything in it is trusted, and may be any 256 KiB of JSON.
class OdataIdScan : public nlohmann::json_sax<nlohmann::json> {
  public:
    std::string found;

    bool key(string_t& name) override {
        wanted_ = depth_ == 1 && name == "@odata.id";
        return true;
    }
    bool string(string_t& value) override {
        if (wanted_) found = value;
        return done();
    }
    bool start_object(std::size_t) override { return enter(); }
    bool start_array(std::size_t) override { return enter(); }
    bool end_object() override { return leave(); }
    bool end_array() override { return leave(); }
    bool null() override { return done(); }
    bool boolean(bool) override { return done(); }
    bool number_integer(number_integer_t) override { return done(); }
    bool number_unsigned(number_unsigned_t) override { return done(); }
    bool number_float(number_float_t, const string_t&) override { return done(); }
    bool binary(binary_t&) override { return done(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }

  private:
    bool enter() {
        wanted_ = false;
        return ++depth_ <= maxRedfishDocumentDepth;
    }
    bool leave() {
        --depth_;
        return true;
    }
    bool done() {
        wanted_ = false;
        return true;
    }
    int depth_ = 0;
    bool wanted_ = false;
};

// The path with its "." and ".." segments resolved, as the HTTP library sends it.
std::string withoutDotSegments(std::string_view path) {
    std::vector<std::string_view> segments;
    size_t from = 1;  // after the leading '/'
    while (from <= path.size()) {
        size_t end = path.find('/', from);
        if (end == std::string_view::npos) end = path.size();
        const std::string_view segment = path.substr(from, end - from);
        const bool last = end == path.size();
        if (segment == "..") {
            if (!segments.empty()) segments.pop_back();
            if (last) segments.emplace_back();
        } else if (segment == ".") {
            if (last) segments.emplace_back();
        } else {
            segments.push_back(segment);
        }
        from = end + 1;
    }
    std::string resolved;
    for (const auto segment : segments) resolved.append("/").append(segment);
    return resolved.empty() ? "/" : resolved;
}

// Bytes that have no place in a session's path: controls, blanks, non-ASCII, and the
// characters that could make the shelf read a path other than the one checked here.
bool unsafeInSessionPath(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte <= 0x20 || byte >= 0x7F ||
           std::string_view("\\%?#").find(c) != std::string_view::npos;
}

}  // namespace

std::optional<std::string> sessionUriWithin(const std::string& baseUrl, std::string_view location) {
    if (location.empty()) return std::string();
    if (std::any_of(location.begin(), location.end(), unsafeInSessionPath)) return std::nullopt;
    std::string_view path;
    if (location.starts_with("/") && !location.starts_with("//")) {
        path = location;
    } else if (location.starts_with(baseUrl + "/")) {
        path = location.substr(baseUrl.size());
    } else {
        return std::nullopt;  // another host, scheme or port, or no absolute path
    }
    const std::string resolved = withoutDotSegments(path);
    const std::string collection = redfishRoot + sessionsPath + "/";
    if (!resolved.starts_with(collection) || resolved.size() == collection.size()) {
        return std::nullopt;
    }
    return baseUrl + resolved;
}

namespace {

// Where the shelf keeps a new session: the Location header, else the body's "@odata.id".
// Empty when it did not say; nullopt when it named a place outside the session collection.
std::optional<std::string> sessionUri(const std::string& baseUrl, const http::Response& response) {
    if (auto header = response.headers().tryGetRaw("Location")) {
        return sessionUriWithin(baseUrl, *header);
    }
    OdataIdScan scan;
    if (!nlohmann::json::sax_parse(response.body(), &scan)) return std::string();
    return sessionUriWithin(baseUrl, scan.found);
}

// The text with every occurrence of `part` replaced.
std::string withoutText(std::string text, const std::string& part, std::string_view replacement) {
    if (part.empty()) return text;
    for (size_t at = text.find(part); at != std::string::npos;
         at = text.find(part, at + replacement.size())) {
        text.replace(at, part.size(), replacement);
    }
    return text;
}

// A token goes back to the shelf as a header value: empty, or with a line break, NUL or
// another control byte (tab aside), it cannot.
bool usableToken(const std::string& token) {
    if (token.empty()) return false;
    return std::none_of(token.begin(), token.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return (byte < 0x20 && byte != '\t') || byte == 0x7F;
    });
}

}  // namespace

Authentication::Authentication(std::string trustFile) {
    client_.init(http::Client::options()
                     .tlsVerification(http::TlsVerification::PeerAndHost)
                     .maxConnectionsPerHost(8)
                     .trustFile(std::move(trustFile)));
}

Authentication::~Authentication() { client_.shutdown(); }

std::optional<std::string> Authentication::lookupToken(const std::string& baseUrl) {
    std::lock_guard lock(tokenCacheMutex);
    auto it = tokenCache.find(baseUrl);
    if (it == tokenCache.end()) return std::nullopt;
    return it->second.token;
}

void Authentication::storeToken(const std::string& baseUrl, const std::string& token) {
    std::lock_guard lock(tokenCacheMutex);
    tokenCache.insert_or_assign(baseUrl, Session{token, {}});
}

void Authentication::invalidateToken(const std::string& baseUrl) {
    std::lock_guard lock(tokenCacheMutex);
    tokenCache.erase(baseUrl);
}

LoginResult Authentication::acquireToken(const std::string& baseUrl, const std::string& userName,
                                         const std::string& password) {
    if (auto cached = lookupToken(baseUrl)) return *cached;
    PendingLogin pending = sendLoginRequest(baseUrl, userName, password);
    LoginResult result = waitForToken(pending);
    if (result) {
        if (!pending.sessionUri && !toldOfRefusedSessionUri_) {
            KORVAN_LOG_INFO(
                "The shelf named a session URI outside its session collection; the session is "
                "kept without it and will not be closed by this service.");
            toldOfRefusedSessionUri_ = true;
        }
        {
            std::lock_guard lock(tokenCacheMutex);
            tokenCache.insert_or_assign(baseUrl, Session{*result, pending.sessionUri.value_or("")});
        }
        closePendingSessions();  // the shelf answers again: close what was left open
    }
    return result;
}

void Authentication::closeSession(const std::string& baseUrl) {
    {
        std::lock_guard lock(tokenCacheMutex);
        auto it = tokenCache.find(baseUrl);
        if (it == tokenCache.end()) return;
        if (!it->second.uri.empty()) {
            if (pendingClose_.size() >= maxPendingCloses)
                pendingClose_.erase(pendingClose_.begin());
            pendingClose_.push_back(std::move(it->second));
        }
        tokenCache.erase(it);
    }
    closePendingSessions();
}

void Authentication::handOverSessionsTo(Authentication& successor) {
    successor.toldOfRefusedSessionUri_ = toldOfRefusedSessionUri_;
    successor.loginTimeoutLine_ = loginTimeoutLine_;
    std::vector<Session> sessions;
    {
        std::lock_guard lock(tokenCacheMutex);
        sessions.swap(pendingClose_);
    }
    std::lock_guard lock(successor.tokenCacheMutex);
    for (auto& session : sessions) {
        if (successor.pendingClose_.size() >= maxPendingCloses) break;
        successor.pendingClose_.push_back(std::move(session));
    }
}

size_t Authentication::sessionsToClose() const {
    std::lock_guard lock(tokenCacheMutex);
    return pendingClose_.size();
}

void Authentication::closePendingSessions() {
    std::vector<Session> sessions;
    {
        std::lock_guard lock(tokenCacheMutex);
        sessions.swap(pendingClose_);
    }
    std::vector<Session> failed;
    for (const auto& session : sessions) {
        const std::string failureOf = deleteSession(session);
        if (failureOf.empty()) continue;
        failed.push_back(session);
        // Said once per cause: the session's URI changes with every session.
        const std::string failure = withoutText(failureOf, session.uri, "<session>");
        if (failure != lastCloseFailure_) {
            KORVAN_LOG_INFO("Session could not be closed: {}", failure);
            lastCloseFailure_ = failure;
        }
    }
    std::lock_guard lock(tokenCacheMutex);
    failed.insert(failed.end(), pendingClose_.begin(), pendingClose_.end());
    pendingClose_.swap(failed);
    while (pendingClose_.size() > maxPendingCloses) pendingClose_.erase(pendingClose_.begin());
}

// The DELETE that closes a session; it carries the session's token.
http::Request Authentication::deleteRequest(const Session& session) {
    return {"DELETE", session.uri, {{"X-Auth-Token", session.token}}, std::nullopt};
}

std::string Authentication::deleteSession(const Session& session) {
    try {
        auto request = client_.del(session.uri);
        request.header(std::make_shared<http::header::XAuthToken>(session.token));
        const auto response = request.sendAndWait(closeWait);
        // Given up on: it is finished on a thread of the client's, nobody waits for it.
        if (!response) return "no answer within 2 seconds";
        // 404 and 401: the shelf no longer knows the session; nothing left to close.
        const int code = response->code();
        const bool gone = (code >= 200 && code < 300) || code == 404 || code == 401;
        return gone ? "" : "Status " + std::to_string(code);
    } catch (const std::exception& error) {
        return error.what();
    }
}

// What a login answer says: the session's token (or why there is none) and where the shelf
// keeps the session.
Authentication::LoginAnswer Authentication::loginAnswerOf(const std::string& baseUrl,
                                                          const http::Response& response) {
    const int code = response.code();
    if (code != 201) {
        const bool rejected = code == 401 || code == 403 || code == 500;
        return {std::unexpected(
                    LoginFailure{rejected ? FailureKind::AuthRejected : FailureKind::BadAnswer,
                                 "Login failed. Status " + std::to_string(code), code}),
                ""};
    }
    auto raw = response.headers().tryGetRaw("X-Auth-Token");
    if (!raw) {
        return {std::unexpected(LoginFailure{FailureKind::BadAnswer,
                                             "No Session token found in login response.", code}),
                ""};
    }
    http::header::XAuthToken token;
    token.parse(*raw);
    if (!usableToken(token.token())) {
        return {std::unexpected(LoginFailure{FailureKind::BadAnswer,
                                             "Login failed. Unusable session token", code}),
                ""};
    }
    return {token.token(), sessionUri(baseUrl, response)};
}

Authentication::PendingLogin Authentication::sendLoginRequest(const std::string& baseUrl,
                                                              const std::string& userName,
                                                              const std::string& password) {
    nlohmann::json credentials;
    credentials["UserName"] = userName;
    credentials["Password"] = password;
    // Compact, keys in sorted order ("Password" first). Throws on text that is not UTF-8,
    // before anything is sent.
    std::string body = credentials.dump();
    auto request = client_.post(sessionsUrl(baseUrl));
    request.header<http::header::ContentType>("application/json").body(std::move(body));
    return {baseUrl, std::move(request), std::nullopt};
}

LoginResult Authentication::waitForToken(PendingLogin& pending) {
    // A session the shelf opens after the wait ended is closed as soon as its answer arrives,
    // by the thread that finishes the login (also after this object is gone).
    auto closeLateSession =
        [baseUrl = pending.baseUrl](const http::Response& late) -> std::optional<http::Request> {
        const LoginAnswer answer = loginAnswerOf(baseUrl, late);
        if (!answer.result || !answer.sessionUri || answer.sessionUri->empty()) return std::nullopt;
        return deleteRequest({*answer.result, *answer.sessionUri});
    };
    std::optional<http::Response> response;
    try {
        response = pending.request.sendAndWait(loginWait, closeLateSession);
    } catch (const std::exception& error) {
        return std::unexpected(LoginFailure{carriedKind(error).value_or(FailureKind::Transfer),
                                            std::string("Login request failed: ") + error.what()});
    }
    if (!response) {
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(loginWait).count();
        // A shelf that stays silent: told once, then every ten minutes.
        if (auto line = loginTimeoutLine_.admit(
                fmt::format("Login request timed out after {} seconds.", seconds))) {
            KORVAN_LOG_ERROR("{}", *line);
        }
        return std::unexpected(
            LoginFailure{FailureKind::TimedOut,
                         "Login request timed out after " + std::to_string(seconds) + " seconds."});
    }
    loginTimeoutLine_.clear();
    LoginAnswer answer = loginAnswerOf(pending.baseUrl, *response);
    pending.sessionUri = std::move(answer.sessionUri);
    return answer.result;
}

}  // namespace korvan
