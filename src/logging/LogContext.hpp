#pragma once

#include <fmt/format.h>

#include <string>
#include <string_view>

#include "halvo/Logger.hpp"
#include "logging/Log.hpp"

namespace korvan::logging {

// "Class::method" taken from the decorated name of the enclosing function, or
// "<unknown>::<unknown>" for a free function.
std::string logContext(std::string_view prettyFunction);

}  // namespace korvan::logging

// Every log statement carries its context: the lambda's decorated name names the function
// that encloses the statement, e.g. "MainLoop::run()::<lambda()>".
#define KORVAN_LOG_CONTEXT() \
    ::korvan::logging::logContext([] { return std::string_view(__PRETTY_FUNCTION__); }())

#define KORVAN_LOG_INFO(...) \
    ::korvan::logging::logInfo(KORVAN_LOG_CONTEXT(), ::fmt::format(__VA_ARGS__))
#define KORVAN_LOG_WARN(...) \
    ::korvan::logging::logWarn(KORVAN_LOG_CONTEXT(), ::fmt::format(__VA_ARGS__))
#define KORVAN_LOG_ERROR(...) \
    ::korvan::logging::logError(KORVAN_LOG_CONTEXT(), ::fmt::format(__VA_ARGS__))
