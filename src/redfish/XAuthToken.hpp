#pragma once

#include <ostream>
#include <string>
#include <utility>

#include "http/Header.hpp"

namespace http::header {

// The Redfish session token header. The value travels as is: parse() keeps the text
// unchanged and write() writes nothing but the token.
class XAuthToken : public Header {
  public:
    HTTP_HEADER_NAME("X-Auth-Token")

    XAuthToken() = default;
    explicit XAuthToken(std::string token) : token_(std::move(token)) {}

    const std::string& token() const { return token_; }

    void parse(const std::string& text) override { token_ = text; }
    void write(std::ostream& os) const override { os << token_; }

  private:
    std::string token_;
};

}  // namespace http::header
