#pragma once

#include <stdexcept>
#include <string>

namespace http {

// Failure of a request in the client layer. what() names the request and the cause in the
// operating system's or TLS library's words ("Connection refused", "Name or service not
// known", "SSL certificate problem: ..."); callers sort failures by that text.
class Error : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

}  // namespace http
