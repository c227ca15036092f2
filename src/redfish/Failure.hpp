#pragma once

#include <optional>
#include <stdexcept>
#include <string>

#include "http/Error.hpp"

namespace korvan {

// What kind of failure ended a login or a read: the loop's recovery is chosen by it (see
// FailurePolicy in the app layer), never by the words of the failure's text.
enum class FailureKind {
    Refused,         // nothing listens at the shelf's address
    NameResolution,  // the shelf's name does not resolve
    TimedOut,        // no answer within the bound; a read given up on
    Tls,             // the secure channel could not be set up
    Transfer,        // the request failed on the way for another reason
    AuthRejected,    // the shelf refused the session (401/403 on a read; 401, 403, 500 at login)
    BadAnswer,       // the shelf answered, but not with a session
};

// The kind of a failure the HTTP client reported.
FailureKind failureKindOf(http::ErrorKind kind);

// A failure of a read in the Redfish layer; what() is the text the loop logs.
class Failure : public std::runtime_error {
  public:
    Failure(FailureKind kind, const std::string& text, int status = 0)
        : std::runtime_error(text), kind_(kind), status_(status) {}

    FailureKind kind() const { return kind_; }
    // The HTTP status the shelf answered with, 0 when it did not answer.
    int status() const { return status_; }

  private:
    FailureKind kind_;
    int status_;
};

// The kind an exception carries: set by the Redfish layer or the HTTP client; nullopt for any
// other exception.
std::optional<FailureKind> carriedKind(const std::exception& error);

}  // namespace korvan
