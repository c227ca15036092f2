/*
 * Holds a received answer: HeaderCollection keeps header lines in arrival order, duplicates
 * included, and finds the first one by ASCII case-insensitive name; Response bundles status code,
 * body and headers, with code 0 when default-built.
 */
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace http {

// Response header lines as received, in order. Names compare case-insensitively.
class HeaderCollection {
  public:
    void add(std::string name, std::string value) {
        fields_.emplace_back(std::move(name), std::move(value));
    }

    // Raw value of the first header line with this name.
    std::optional<std::string> tryGetRaw(std::string_view name) const {
        for (const auto& [fieldName, value] : fields_) {
            // Returns at the first match, so of two "Set-Cookie" lines only the earlier value
            // comes back; fields() gives all of them.
            if (equalsIgnoringCase(fieldName, name)) return value;
        }
        return std::nullopt;
    }

    const std::vector<std::pair<std::string, std::string>>& fields() const { return fields_; }

  private:
    static bool equalsIgnoringCase(std::string_view a, std::string_view b) {
        if (a.size() != b.size()) return false;
        for (size_t i = 0; i < a.size(); ++i) {
            // Only A-Z are folded; bytes outside ASCII must match exactly.
            auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
            if (lower(a[i]) != lower(b[i])) return false;
        }
        return true;
    }

    std::vector<std::pair<std::string, std::string>> fields_;
};

class Response {
  public:
    Response() = default;
    Response(int code, std::string body, HeaderCollection headers = {})
        : code_(code), body_(std::move(body)), headers_(std::move(headers)) {}

    int code() const { return code_; }
    const std::string& body() const { return body_; }
    const HeaderCollection& headers() const { return headers_; }

  private:
    int code_ = 0;
    std::string body_;
    HeaderCollection headers_;
};

}  // namespace http
