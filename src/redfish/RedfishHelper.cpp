#include "redfish/RedfishHelper.hpp"

#include <atomic>
#include <future>
#include <memory>
#include <stdexcept>

#include "http/Client.hpp"
#include "logging/LogContext.hpp"
#include "logging/LogText.hpp"
#include "redfish/RedfishSession.hpp"
#include "redfish/ResourceRead.hpp"
#include "redfish/XAuthToken.hpp"

http::Response RedfishHelper::redfishGetSync(http::Client& client, const std::string& rootUrl,
                                             const std::string& token, const std::string& path,
                                             std::chrono::milliseconds timeout) {
    // Exactly one slash between the root URL and the path.
    std::string resource = path;
    if (resource.empty() || resource.front() != '/') resource.insert(0, "/");
    std::string root = rootUrl;
    if (!root.empty() && root.back() == '/') root.pop_back();
    const std::string url = root + resource;

    auto promise = std::make_shared<std::promise<http::Response>>();
    auto future = promise->get_future();
    // Whichever handler runs first completes the promise; the other finds the flag set.
    auto completed = std::make_shared<std::atomic<bool>>(false);

    client.get(url)
        .header(std::make_shared<http::header::XAuthToken>(token))
        .send()
        .then(
            [promise, completed](http::Response response) {
                if (completed->exchange(true)) return;
                try {
                    promise->set_value(std::move(response));
                } catch (const std::exception& e) {
                    KORVAN_LOG_ERROR(
                        "redfishGetSync: exception setting promise value (ignored): {}", e.what());
                }
            },
            [promise, completed](std::exception_ptr error) {
                if (completed->exchange(true)) return;
                if (error) {
                    try {
                        std::rethrow_exception(error);
                    } catch (const std::exception&) {
                    } catch (...) {
                        KORVAN_LOG_ERROR("redfishGetSync: async unknown error");
                    }
                } else {
                    KORVAN_LOG_ERROR("redfishGetSync: async error with null exception_ptr");
                    error = std::make_exception_ptr(
                        std::runtime_error("Redfish GET failed without an error description"));
                }
                try {
                    promise->set_exception(error);
                } catch (const std::exception& e) {
                    KORVAN_LOG_ERROR(
                        "redfishGetSync: exception setting promise exception (ignored): {}",
                        e.what());
                }
            });

    if (future.wait_for(timeout) != std::future_status::ready) {
        throw std::runtime_error("Redfish GET timed out after " + std::to_string(timeout.count()) +
                                 "ms: " + url);
    }
    return future.get();
}

http::Response RedfishHelper::redfishGetSync(http::Client& client, const std::string& rootUrl,
                                             const std::string& token, const std::string& path) {
    return redfishGetSync(client, rootUrl, token, path,
                          std::chrono::milliseconds(redfishGetTimeoutMs));
}

namespace {

int readAndDispatch(const char* name, const korvan::RedfishSession& session,
                    const std::string& path,
                    const std::function<void(const http::Response&)>& callback) {
    http::Response response =
        RedfishHelper::redfishGetSync(session.client, session.rootUrl, session.token, path);
    const int code = response.code();
    if (code == 200) {
        callback(response);
        return code;
    }
    if (code == 401 || code == 403) {
        throw std::runtime_error("AuthError: HTTP " + std::to_string(code));
    }
    KORVAN_LOG_ERROR("{} response code: {}: {}", name ? name : "", code,
                     korvan::logging::excerpt(response.body(), korvan::logging::loggedBodyBytes));
    return code;
}

}  // namespace

int fetchAndProcess(const char* name, const korvan::RedfishSession& session,
                    const std::string& path,
                    const std::function<void(const http::Response&)>& callback) {
    korvan::ResourceRead read(session.readHistory, name ? name : "", path);
    int code = 0;
    try {
        code = readAndDispatch(name, session, path, callback);
    } catch (const std::exception& error) {
        read.failedWith(error.what());  // logged by whoever handles the exception
        throw;
    }
    read.finish();
    return code;
}
