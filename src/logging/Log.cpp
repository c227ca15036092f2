#include "logging/Log.hpp"

#include "halvo/Logger.hpp"
#include "logging/ErrorLineFilter.hpp"
#include "logging/LogText.hpp"

namespace korvan::logging {
namespace {

thread_local ErrorLineFilter* currentFilter = nullptr;

}  // namespace

ScopedErrorLineFilter::ScopedErrorLineFilter(ErrorLineFilter& filter) : previous_(currentFilter) {
    currentFilter = &filter;
}

ScopedErrorLineFilter::~ScopedErrorLineFilter() { currentFilter = previous_; }

void logInfo(const std::string& context, std::string_view message) {
    halvo::logging::Logger::logInfo(context, sanitizeLogText(message), false);
}

void logWarn(const std::string& context, std::string_view message) {
    halvo::logging::Logger::logWarn(context, sanitizeLogText(message), false);
}

void logError(const std::string& context, std::string_view message) {
    const std::string text = sanitizeLogText(message);
    if (currentFilter != nullptr && !currentFilter->admit(text)) return;
    halvo::logging::Logger::logError(context, text, false);
}

}  // namespace korvan::logging
