#pragma once

#include <string>
#include <string_view>

namespace korvan::logging {

// The project's only way into the logger library, whichever library is linked: every
// message is sanitized here (see LogText.hpp).
void logInfo(const std::string& context, std::string_view message);
void logWarn(const std::string& context, std::string_view message);
void logError(const std::string& context, std::string_view message);

}  // namespace korvan::logging
