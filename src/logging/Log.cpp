/*
 * Each level passes the context unchanged and the message through sanitizeLogText to the matching
 * halvo logger call, always with false as the third argument.
 */
#include "logging/Log.hpp"

#include "halvo/Logger.hpp"
#include "logging/LogText.hpp"

namespace korvan::logging {
void logInfo(const std::string& context, std::string_view message) {
    halvo::logging::Logger::logInfo(context, sanitizeLogText(message), false);
}

void logWarn(const std::string& context, std::string_view message) {
    halvo::logging::Logger::logWarn(context, sanitizeLogText(message), false);
}

void logError(const std::string& context, std::string_view message) {
    halvo::logging::Logger::logError(context, sanitizeLogText(message), false);
}

}  // namespace korvan::logging
