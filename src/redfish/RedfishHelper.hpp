#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "http/Response.hpp"
#include "redfish/RedfishSession.hpp"
#include "redfish/ResourceRead.hpp"

namespace http {
class Client;
}

// The service's bound on every resource read.
inline constexpr int redfishGetTimeoutMs = 3000;

// Resource reads, each on the calling thread within its bound.
struct RedfishHelper {
    // Returns the response whatever its status; throws the client's failure, or a Failure
    // "Redfish GET timed out after <n>ms: <url>" (a time-out) when no answer came in time.
    static http::Response redfishGetSync(http::Client& client, const std::string& rootUrl,
                                         const std::string& token, const std::string& path,
                                         std::chrono::milliseconds timeout);
    static http::Response redfishGetSync(http::Client& client, const std::string& rootUrl,
                                         const std::string& token, const std::string& path);
};

// Reads one resource and applies the status policy: 200 goes to `decode`, whose outcome is
// the read's; 401/403 throw a Failure "AuthError: HTTP <code>" (authentication rejected); 404
// is a resource that is not there and anything else a failed read, both worded
// "<name> response code: <code>: <body>". An outcome other than read is logged, once while it
// repeats (see ResourceRead), with the context "<unknown>::<unknown>" for a status and the
// decoder's own for a document. `which` tells apart resources read under one name ("unit 3")
// in the line that says a resource is read again after failed cycles.
korvan::ReadOutcome fetchAndProcess(
    const char* name, const korvan::RedfishSession& session, const std::string& path,
    const std::function<korvan::ReadOutcome(const http::Response&)>& decode,
    const std::string& which = {});
