#pragma once

#include <expected>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "http/Client.hpp"

namespace korvan {

// A session token, or the text of why the login failed.
using LoginResult = std::expected<std::string, std::string>;

// Owns the HTTP client and the session tokens obtained with it, keyed by base URL.
// Replacing the object throws away the client, its connections and all tokens at once.
class Authentication {
  public:
    // Trusts the built-in trust chain file.
    Authentication();
    // Trusts the given PEM chain instead (tests against a server of their own).
    explicit Authentication(std::string trustFile);
    ~Authentication();

    Authentication(const Authentication&) = delete;
    Authentication& operator=(const Authentication&) = delete;

    http::Client& client() { return client_; }

    std::optional<std::string> lookupToken(const std::string& baseUrl);
    void storeToken(const std::string& baseUrl, const std::string& token);
    void invalidateToken(const std::string& baseUrl);

    // Cached token for baseUrl, or a fresh login (at most about 5 s). Error texts:
    // "CONNECTION_REFUSED", "Login failed. Status <code>", "No Session token found in login
    // response.", "Login failed. Unusable session token", "Login request failed: <reason>", "Login
    // request timed out after 5 seconds.". Throws when the credentials are not valid UTF-8 (nothing
    // is sent then).
    LoginResult acquireToken(const std::string& baseUrl, const std::string& userName,
                             const std::string& password);

    std::future<LoginResult> sendLoginRequest(const std::string& baseUrl,
                                              const std::string& userName,
                                              const std::string& password);

    // Waits at most 5 s for the login's outcome; logs and reports a time-out.
    LoginResult waitForToken(std::future<LoginResult>& pending);

  private:
    std::unordered_map<std::string, std::string> tokenCache;
    std::mutex tokenCacheMutex;
    http::Client client_;
};

}  // namespace korvan
