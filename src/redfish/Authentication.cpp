#include "redfish/Authentication.hpp"

#include <algorithm>
#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <utility>

#include "app/Constants.hpp"
#include "logging/LogContext.hpp"
#include "redfish/XAuthToken.hpp"

namespace korvan {

namespace {

constexpr auto loginWait = std::chrono::seconds(5);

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

Authentication::Authentication() : Authentication(tlsTrustFile) {}

Authentication::Authentication(std::string trustFile) {
    client_.init(http::Client::options()
                     .threads(2)
                     .tlsVerification(http::TlsVerification::PeerAndHost)
                     .maxConnectionsPerHost(8)
                     .trustFile(std::move(trustFile)));
}

Authentication::~Authentication() { client_.shutdown(); }

std::optional<std::string> Authentication::lookupToken(const std::string& baseUrl) {
    std::lock_guard lock(tokenCacheMutex);
    auto it = tokenCache.find(baseUrl);
    if (it == tokenCache.end()) return std::nullopt;
    return it->second;
}

void Authentication::storeToken(const std::string& baseUrl, const std::string& token) {
    std::lock_guard lock(tokenCacheMutex);
    tokenCache.insert_or_assign(baseUrl, token);
}

void Authentication::invalidateToken(const std::string& baseUrl) {
    std::lock_guard lock(tokenCacheMutex);
    tokenCache.erase(baseUrl);
}

LoginResult Authentication::acquireToken(const std::string& baseUrl, const std::string& userName,
                                         const std::string& password) {
    if (auto cached = lookupToken(baseUrl)) return *cached;
    auto pending = sendLoginRequest(baseUrl, userName, password);
    LoginResult result = waitForToken(pending);
    if (result) storeToken(baseUrl, *result);
    return result;
}

std::future<LoginResult> Authentication::sendLoginRequest(const std::string& baseUrl,
                                                          const std::string& userName,
                                                          const std::string& password) {
    const std::string url = baseUrl + redfishRoot + sessionsPath;

    nlohmann::json credentials;
    credentials["UserName"] = userName;
    credentials["Password"] = password;
    // Compact, keys in sorted order ("Password" first). Throws on text that is not UTF-8,
    // before anything is sent.
    std::string body = credentials.dump();

    auto promise = std::make_shared<std::promise<LoginResult>>();
    auto future = promise->get_future();

    client_.post(url)
        .header<http::header::ContentType>("application/json")
        .body(std::move(body))
        .send()
        .then(
            [promise](http::Response response) {
                if (response.code() != 201) {
                    promise->set_value(
                        std::unexpected("Login failed. Status " + std::to_string(response.code())));
                    return;
                }
                auto raw = response.headers().tryGetRaw("X-Auth-Token");
                if (!raw) {
                    promise->set_value(
                        std::unexpected(std::string("No Session token found in login response.")));
                    return;
                }
                http::header::XAuthToken token;
                token.parse(*raw);
                if (!usableToken(token.token())) {
                    promise->set_value(
                        std::unexpected(std::string("Login failed. Unusable session token")));
                    return;
                }
                promise->set_value(token.token());
            },
            [promise](const std::exception_ptr& error) {
                if (!error) {
                    promise->set_value(std::unexpected(std::string(
                        "Login request failed: unknown async error (no exception provided).")));
                    return;
                }
                try {
                    std::rethrow_exception(error);
                } catch (const std::exception& e) {
                    const std::string text = e.what();
                    if (text.find("Connection refused") != std::string::npos) {
                        promise->set_value(std::unexpected(std::string("CONNECTION_REFUSED")));
                    } else {
                        promise->set_value(std::unexpected("Login request failed: " + text));
                    }
                } catch (...) {
                    promise->set_value(std::unexpected(
                        std::string("Login request failed due to unknown exception.")));
                }
            });
    return future;
}

LoginResult Authentication::waitForToken(std::future<LoginResult>& pending) {
    if (pending.wait_for(loginWait) != std::future_status::ready) {
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(loginWait).count();
        KORVAN_LOG_ERROR("Login request timed out after {} seconds.", seconds);
        return std::unexpected("Login request timed out after " + std::to_string(seconds) +
                               " seconds.");
    }
    return pending.get();
}

}  // namespace korvan
