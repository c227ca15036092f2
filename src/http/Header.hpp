#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

namespace http::header {

// 64-bit FNV-1a of a header name; identifies a header class without comparing texts.
constexpr uint64_t fnv1a(std::string_view text) {
    uint64_t hash = 0xcbf29ce484222325ULL;
    for (char c : text) {
        hash ^= static_cast<uint8_t>(c);
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

// A request or response header: its name, how its value is read from and written to the
// wire. Derived classes declare their name with HTTP_HEADER_NAME.
class Header {
  public:
    virtual ~Header() = default;

    virtual const char* name() const = 0;
    virtual void parse(const std::string& text) = 0;
    virtual void parseRaw(const char* data, size_t size) { parse(std::string(data, size)); }
    virtual void write(std::ostream& os) const = 0;
    virtual uint64_t hash() const = 0;
};

}  // namespace http::header

// Declares name() and hash() of a header class together; the hash is the FNV-1a of the name.
#define HTTP_HEADER_NAME(headerName)                                    \
    static constexpr uint64_t Hash = ::http::header::fnv1a(headerName); \
    static constexpr const char* Name = headerName;                     \
    const char* name() const override { return Name; }                  \
    uint64_t hash() const override { return Hash; }

namespace http::header {

// Media type of a request or response body, e.g. "application/json".
class ContentType : public Header {
  public:
    HTTP_HEADER_NAME("Content-Type")

    ContentType() = default;
    explicit ContentType(std::string mediaType) : mediaType_(std::move(mediaType)) {}

    static ContentType json() { return ContentType("application/json"); }

    const std::string& mediaType() const { return mediaType_; }
    void parse(const std::string& text) override { mediaType_ = text; }
    void write(std::ostream& os) const override { os << mediaType_; }

  private:
    std::string mediaType_;
};

static_assert(fnv1a("X-Auth-Token") == 0xd4f223fb0164b7b8ULL);

}  // namespace http::header
