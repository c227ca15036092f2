#pragma once

#include <stdexcept>
#include <string>

namespace http {

// What went wrong with a request, as far as the client can tell from libcurl's result and the
// operating system's error.
enum class ErrorKind {
    Refused,         // the address answered the connection attempt with a refusal
    NameResolution,  // the host name does not resolve
    TimedOut,        // no answer within the bound, or no connection came free in time
    Tls,             // the secure channel could not be set up (certificate, handshake)
    Transfer,        // anything else: a broken connection, an answer over a limit, misuse
};

// Failure of a request in the client layer: its kind, and what() naming the request and the
// cause in the operating system's or TLS library's words, for the log.
class Error : public std::runtime_error {
  public:
    Error(ErrorKind kind, const std::string& text) : std::runtime_error(text), kind_(kind) {}
    explicit Error(const std::string& text) : Error(ErrorKind::Transfer, text) {}

    ErrorKind kind() const { return kind_; }

  private:
    ErrorKind kind_;
};

}  // namespace http
