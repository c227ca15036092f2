/*
 * Checks the header base class: a subclass named through HTTP_HEADER_NAME reports that name and
 * its FNV-1a hash, parseRaw hands its bytes on to parse unchanged, and ContentType writes its
 * value as given.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "http/Header.hpp"

namespace {

// Minimal header for the tests: parse stores the text verbatim in the public field so the test can
// compare it byte for byte.
class RequestId : public http::header::Header {
  public:
    HTTP_HEADER_NAME("X-Request-Id")
    void parse(const std::string& text) override { value = text; }
    void write(std::ostream& os) const override { os << value; }
    std::string value;
};

TEST(HeaderTest, NamingMacroDeclaresNameAndFnv1aHash) {
    RequestId id;
    EXPECT_STREQ(id.name(), "X-Request-Id");
    EXPECT_EQ(id.hash(), http::header::fnv1a("X-Request-Id"));
    // Published FNV-1a 64 vectors, and the session token header's constant.
    EXPECT_EQ(http::header::fnv1a(""), 0xcbf29ce484222325ULL);
    EXPECT_EQ(http::header::fnv1a("a"), 0xaf63dc4c8601ec8cULL);
    EXPECT_EQ(http::header::fnv1a("foobar"), 0x85944171f73967e8ULL);
    EXPECT_EQ(http::header::fnv1a("X-Auth-Token"), 0xd4f223fb0164b7b8ULL);
}

TEST(HeaderTest, ParseRawDefaultsToParseOfTheSameBytes) {
    RequestId id;
    // The leading blank and the embedded NUL check that parseRaw neither trims nor stops at a NUL;
    // the length excludes only the literal's terminator.
    const char raw[] = " abc\0def";
    id.parseRaw(raw, sizeof(raw) - 1);
    EXPECT_EQ(id.value, std::string(raw, sizeof(raw) - 1));

    http::header::ContentType type("application/json");
    std::ostringstream os;
    type.write(os);
    EXPECT_EQ(os.str(), "application/json");
    EXPECT_STREQ(type.name(), "Content-Type");
}

}  // namespace
