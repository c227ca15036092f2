/*
 * Performs blocking Redfish GETs with the session token header and a time bound, and wraps one
 * resource read in status handling and per-resource failure history. redfishGetSync joins the URL
 * and turns a missing answer into a TimedOut Failure. readAndDecode maps the status to a decoded
 * outcome, a thrown authentication failure, or a not-present or failed outcome. fetchAndProcess
 * passes that outcome through a ResourceRead, so repeats are logged once, and records thrown
 * failures before rethrowing them.
 */
#include "redfish/RedfishHelper.hpp"

#include <fmt/format.h>

#include <memory>
#include <optional>
#include <stdexcept>

#include "http/Client.hpp"
#include "logging/LogContext.hpp"
#include "logging/LogText.hpp"
#include "redfish/Failure.hpp"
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

    // A read given up on is not cancelled: the client finishes it on a thread of its own.
    std::optional<http::Response> response =
        client.get(url)
            .header(std::make_shared<http::header::XAuthToken>(token))
            .sendAndWait(timeout);
    // An empty optional means no answer arrived within the timeout.
    if (!response) {
        throw korvan::Failure(
            korvan::FailureKind::TimedOut,
            "Redfish GET timed out after " + std::to_string(timeout.count()) + "ms: " + url);
    }
    return std::move(*response);
}

http::Response RedfishHelper::redfishGetSync(http::Client& client, const std::string& rootUrl,
                                             const std::string& token, const std::string& path) {
    return redfishGetSync(client, rootUrl, token, path,
                          std::chrono::milliseconds(redfishGetTimeoutMs));
}

namespace {

korvan::ReadOutcome readAndDecode(
    const char* name, const korvan::RedfishSession& session, const std::string& path,
    const std::function<korvan::ReadOutcome(const http::Response&)>& decode) {
    http::Response response =
        RedfishHelper::redfishGetSync(session.client, session.rootUrl, session.token, path);
    const int code = response.code();
    if (code == 200) return decode(response);
    // These are thrown rather than returned, so they end the read as an AuthRejected Failure
    // carrying the status instead of reaching ResourceRead::finish.
    if (code == 401 || code == 403) {
        throw korvan::Failure(korvan::FailureKind::AuthRejected,
                              "AuthError: HTTP " + std::to_string(code), code);
    }
    // The body is shortened to loggedBodyBytes for the log line; a null name leaves the prefix
    // empty, giving " response code: ...".
    std::string reason =
        fmt::format("{} response code: {}: {}", name ? name : "", code,
                    korvan::logging::excerpt(response.body(), korvan::logging::loggedBodyBytes));
    // Said, as always, from outside any class.
    const std::string context = "<unknown>::<unknown>";
    if (code == 404) return korvan::ReadOutcome::notPresent(context, std::move(reason));
    return korvan::ReadOutcome::failed(context, std::move(reason));
}

}  // namespace

korvan::ReadOutcome fetchAndProcess(
    const char* name, const korvan::RedfishSession& session, const std::string& path,
    const std::function<korvan::ReadOutcome(const http::Response&)>& decode,
    const std::string& which) {
    // For example, name "Unit" with which "3" gives the label "Unit 3"; an empty which gives just
    // "Unit".
    const std::string label =
        which.empty() ? std::string(name ? name : "") : std::string(name ? name : "") + " " + which;
    korvan::ResourceRead read(session.readHistory, label, path);
    try {
        return read.finish(readAndDecode(name, session, path, decode));
    } catch (const std::exception& error) {
        // The failure is recorded in the history without being logged here, then rethrown
        // unchanged.
        read.failedWith(error.what());  // logged by whoever handles the exception
        throw;
    }
}
