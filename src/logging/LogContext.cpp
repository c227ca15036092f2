#include "LogContext.hpp"

#include <regex>

namespace korvan::logging {

std::string logContext(std::string_view prettyFunction) {
    // Compiled per statement on purpose: logging is rare and this keeps no shared state.
    const std::regex pattern(R"((\w+)::(\w+)\s*\()", std::regex::ECMAScript);
    std::match_results<std::string_view::const_iterator> match;
    if (std::regex_search(prettyFunction.begin(), prettyFunction.end(), match, pattern)) {
        return match[1].str() + "::" + match[2].str();
    }
    return "<unknown>::<unknown>";
}

}  // namespace korvan::logging
