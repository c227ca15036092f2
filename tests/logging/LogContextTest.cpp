/*
 * Checks that logContext reduces a compiler's decorated function name to "Class::method", with
 * "<unknown>::<unknown>" when no qualified name precedes the parameter list, and that the logging
 * macros tag captured lines with the enclosing function.
 */
#include <gtest/gtest.h>

#include "logging/LogContext.hpp"
#include "support/LogCapture.hpp"

namespace {

TEST(LogContext, DecoratedNamesGiveClassAndMethod) {
    struct Case {
        const char* text;
        const char* context;
    };
    // Lambda suffixes and const are dropped; unqualified free functions such as main or
    // fetchAndProcess give the fallback; with deeper qualification only the last two parts are
    // kept.
    const Case cases[] = {
        {"MainLoop::run()::<lambda()>", "MainLoop::run"},
        {"MainLoop::fetchPreconditionsSatisfied() const::<lambda()>",
         "MainLoop::fetchPreconditionsSatisfied"},
        {"MainLoop::handleAuthConnectionRefused(std::string_view)::<lambda()>",
         "MainLoop::handleAuthConnectionRefused"},
        {"main()::<lambda()>", "<unknown>::<unknown>"},
        {"void fetchAndProcess(const char*, const korvan::RedfishSession&, const "
         "string&, const std::function<void(const http::Response&)>&)::<lambda()>",
         "<unknown>::<unknown>"},
        {"void DBus::Server::PowerEquipmentManagerAdapter::updateInput(const korvan::ACInput&)",
         "PowerEquipmentManagerAdapter::updateInput"},
        {"", "<unknown>::<unknown>"},
        // Leftmost "<word>::<word>" before blanks and "(": not an earlier qualifier.
        {"a::b::c (int)", "b::c"},
        {"std::vector<int> ns::Cls::get() const", "Cls::get"},
        {"T::f\t()", "T::f"},
        {"a:: b()", "<unknown>::<unknown>"},
        {"::f()", "<unknown>::<unknown>"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(korvan::logging::logContext(c.text), c.context) << c.text;
    }
}

// A member function, so its statement should carry "Widget::speak".
struct Widget {
    void speak() const { KORVAN_LOG_WARN("value {} flag {}", 7, true); }
};

// A free function has no class qualifier, so its line carries the fallback context.
void freeFunction() { KORVAN_LOG_ERROR("free"); }

TEST(LogContext, StatementsCarryTheirEnclosingFunction) {
    korvan::test::LogCapture capture;
    Widget{}.speak();
    freeFunction();
    const auto lines = capture.lines();
    // Exactly two lines: the capture holds only these two statements, in call order.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].context, "Widget::speak");
    EXPECT_EQ(lines[0].message, "value 7 flag true");
    EXPECT_EQ(lines[0].level, korvan::test::LogCapture::Level::Warning);
    EXPECT_EQ(lines[1].context, "<unknown>::<unknown>");
    EXPECT_EQ(lines[1].level, korvan::test::LogCapture::Level::Error);
}

}  // namespace
