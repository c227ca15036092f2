#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "logging/LogContext.hpp"
#include "logging/LogText.hpp"
#include "support/LogCapture.hpp"

namespace {

using korvan::logging::excerpt;
using korvan::logging::sanitizeLogText;

TEST(LogText, ControlBytesAreEscapedAndLongMessagesCut) {
    struct Case {
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"plain text, 100 % ok", "plain text, 100 % ok"},
        {"a\n<0>b", "a\\n<0>b"},
        {"\r\n\t", "\\r\\n\\t"},
        {std::string("nul\0end", 7), "nul\\x00end"},
        {"\x1b[2J\x7f", "\\x1B[2J\\x7F"},
        {"Grüße °C", "Grüße °C"},  // UTF-8 passes unchanged
        {std::string(2048, 'a'), std::string(2048, 'a')},
        // Not UTF-8: every byte outside a valid character is escaped on its own.
        {"a\xFF"
         "b",
         "a\\xFFb"},
        {"\x80lone", "\\x80lone"},                           // continuation byte without a lead
        {"\xC0\xAF", "\\xC0\\xAF"},                          // overlong '/'
        {"\xED\xA0\x80", "\\xED\\xA0\\x80"},                 // surrogate
        {"\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},        // beyond U+10FFFF
        {"cut \xE2\x82", "cut \\xE2\\x82"},                  // sequence cut short at the end
        {"\xE2\x82x", "\\xE2\\x82x"},                        // ... and in the middle
        {"\xC2\x85\xC2\x9B[2J", "\\xC2\\x85\\xC2\\x9B[2J"},  // C1 controls NEL and CSI
        {"\xC2\xA0\xF0\x9F\x94\x8C", "\xC2\xA0\xF0\x9F\x94\x8C"},  // NBSP, 4-byte: kept
    };
    for (const auto& c : cases) EXPECT_EQ(sanitizeLogText(c.in), c.out);

    const std::string longText(300 * 1024, 'x');
    const std::string cut = sanitizeLogText(longText);
    EXPECT_LE(cut.size(), 2048u);
    EXPECT_TRUE(cut.ends_with("x... [307200 bytes]")) << cut.substr(cut.size() - 40);

    // Escapes grow the text: the cap holds for the escaped form, never splitting an escape or
    // a multi-byte character.
    for (const std::string& unit : {std::string("\x01"), std::string("é"), std::string("\xFF")}) {
        std::string text;
        while (text.size() < 5000) text += unit;
        const std::string out = sanitizeLogText(text);
        EXPECT_LE(out.size(), 2048u);
        const std::string body = out.substr(0, out.find("... ["));
        EXPECT_TRUE(body.ends_with(sanitizeLogText(unit))) << body.substr(body.size() - 8);
        EXPECT_TRUE(out.ends_with("... [" + std::to_string(text.size()) + " bytes]"));
    }
}

TEST(LogText, ExcerptKeepsTheFirstBytesAndSaysHowLongTheTextWas) {
    EXPECT_EQ(excerpt("short", 512), "short");
    EXPECT_EQ(excerpt(std::string(512, 'b'), 512), std::string(512, 'b'));
    EXPECT_EQ(excerpt(std::string(600, 'b'), 512), std::string(512, 'b') + "... [600 bytes]");
    EXPECT_EQ(excerpt("aaé", 3), "aa... [4 bytes]");  // not inside the two-byte é
}

// Through the real logger to a pipe, as journald reads standard error: one message, one line.
TEST(LogText, OneMessageIsOneLineOnStandardError) {
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    const int savedStderr = ::dup(STDERR_FILENO);
    ::dup2(pipeFds[1], STDERR_FILENO);
    KORVAN_LOG_ERROR("shelf said: {}", "a\n<0>b");
    ::dup2(savedStderr, STDERR_FILENO);
    ::close(savedStderr);
    ::close(pipeFds[1]);
    std::string written;
    char buffer[4096];
    ssize_t n = 0;
    while ((n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0) written.append(buffer, n);
    ::close(pipeFds[0]);

    EXPECT_TRUE(written.starts_with("<3>ERROR [")) << written;
    EXPECT_TRUE(written.ends_with("] shelf said: a\\n<0>b\n")) << written;
    EXPECT_EQ(std::count(written.begin(), written.end(), '\n'), 1);
}

}  // namespace
