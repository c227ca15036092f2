#pragma once

#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "http/Client.hpp"
#include "logging/QuietRepeats.hpp"
#include "redfish/Failure.hpp"

namespace korvan {

// Why a login failed: its kind (see Failure) and the text the loop logs.
struct LoginFailure {
    FailureKind kind = FailureKind::Transfer;
    std::string text;
    int status = 0;  // the status the shelf answered with; 0 when it did not answer
};

// A session token, or why the login failed.
using LoginResult = std::expected<std::string, LoginFailure>;

// Where a session the shelf named (Location header or "@odata.id": a path, or a URL under
// baseUrl) may be closed: baseUrl plus the path with "." and ".." resolved, only when that
// lies inside the service's session collection; "" when nothing was named; nullopt for any
// other place, since the DELETE carries the token.
std::optional<std::string> sessionUriWithin(const std::string& baseUrl, std::string_view location);

// Owns the HTTP client and the session tokens obtained with it, keyed by base URL.
// Replacing the object throws away the client, its connections and all tokens at once.
class Authentication {
  public:
    // Trusts the PEM chain in trustFile, and nothing else.
    explicit Authentication(std::string trustFile);
    ~Authentication();

    Authentication(const Authentication&) = delete;
    Authentication& operator=(const Authentication&) = delete;

    http::Client& client() { return client_; }

    std::optional<std::string> lookupToken(const std::string& baseUrl);
    void storeToken(const std::string& baseUrl, const std::string& token);
    void invalidateToken(const std::string& baseUrl);

    // Cached token for baseUrl, or a fresh login (at most about 5 s). Failures: "Login failed.
    // Status <code>" (authentication rejected for 401, 403 and 500, else a bad answer), "No
    // Session token found in login response." and "Login failed. Unusable session token" (bad
    // answers), "Login request timed out after 5 seconds." (a time-out), "Login request failed:
    // <reason>" (the HTTP client's kind). Throws when the credentials are not valid UTF-8
    // (nothing is sent then).
    LoginResult acquireToken(const std::string& baseUrl, const std::string& userName,
                             const std::string& password);

    // A login built by sendLoginRequest and sent by waitForToken.
    struct PendingLogin {
        std::string baseUrl;
        http::RequestBuilder request;
        // Set by waitForToken after a login: where the session may be closed ("" if the
        // shelf did not say; nullopt if it named a place outside its session collection).
        std::optional<std::string> sessionUri;
    };
    // Builds the login request. Throws when the credentials are not valid UTF-8.
    PendingLogin sendLoginRequest(const std::string& baseUrl, const std::string& userName,
                                  const std::string& password);
    // Sends it on this thread and waits at most 5 s for the answer; logs and reports a
    // time-out. A request given up on is not cancelled: a session the shelf opens after the
    // wait is closed as soon as its answer arrives, even once this object is gone.
    LoginResult waitForToken(PendingLogin& pending);

    // Lets go of the session held for baseUrl and asks the shelf to close it (DELETE, at
    // most 2 s). A session that could not be closed (shelf unreachable) is tried again after
    // the next successful login. Failures are logged at info, once per text.
    void closeSession(const std::string& baseUrl);

    // Sessions waiting to be closed.
    size_t sessionsToClose() const;
    // Gives the sessions still waiting to be closed to the object that replaces this one.
    void handOverSessionsTo(Authentication& successor);

  private:
    struct Session {
        std::string token;
        std::string uri;  // where the shelf keeps it; empty if it did not say
    };
    struct LoginAnswer {
        LoginResult result;
        // Where the session may be closed: "" if the shelf did not say, nullopt if it named
        // a place outside its session collection.
        std::optional<std::string> sessionUri;
    };

    static LoginAnswer loginAnswerOf(const std::string& baseUrl, const http::Response& response);
    void closePendingSessions();
    static http::Request deleteRequest(const Session& session);
    // Empty when the session could be closed (or is gone), else why not.
    std::string deleteSession(const Session& session);

    std::unordered_map<std::string, Session> tokenCache;
    mutable std::mutex tokenCacheMutex;
    std::vector<Session> pendingClose_;
    std::string lastCloseFailure_;
    bool toldOfRefusedSessionUri_ = false;
    logging::QuietRepeats loginTimeoutLine_;
    http::Client client_;
};

}  // namespace korvan
