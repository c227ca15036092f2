#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "http/Response.hpp"
#include "redfish/RedfishSession.hpp"

namespace http {
class Client;
}

// The service's bound on every resource read.
inline constexpr int redfishGetTimeoutMs = 3000;

// Resource reads, each on the calling thread within its bound.
struct RedfishHelper {
    // Returns the response whatever its status; throws the client's failure, or
    // std::runtime_error "Redfish GET timed out after <n>ms: <url>" when no answer came in time.
    static http::Response redfishGetSync(http::Client& client, const std::string& rootUrl,
                                         const std::string& token, const std::string& path,
                                         std::chrono::milliseconds timeout);
    static http::Response redfishGetSync(http::Client& client, const std::string& rootUrl,
                                         const std::string& token, const std::string& path);
};

// Reads one resource and applies the status policy: 200 goes to the callback, 401/403 throw
// "AuthError: HTTP <code>", anything else is logged and skipped. Returns the status code, so
// a caller can tell a resource that is not there (404) from one that failed. A free function
// in the global namespace, so its log lines carry the context "<unknown>::<unknown>".
// `which` tells apart resources read under one name ("unit 3") in the line that says a
// resource is read again after failed cycles.
int fetchAndProcess(const char* name, const korvan::RedfishSession& session,
                    const std::string& path,
                    const std::function<void(const http::Response&)>& callback,
                    const std::string& which = {});
