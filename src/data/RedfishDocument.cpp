#include "data/RedfishDocument.hpp"

#include <stdexcept>

namespace korvan {

namespace {

// Nesting depth of a JSON text: brackets outside strings, escapes inside strings skipped.
// Exact for every text that parses; whatever it says about other texts, the parser rejects
// them anyway.
bool nestedDeeperThan(std::string_view body, int limit) {
    int depth = 0;
    bool inString = false;
    for (size_t i = 0; i < body.size(); ++i) {
        const char c = body[i];
        if (inString) {
            if (c == '\\') {
                ++i;
            } else if (c == '"') {
                inString = false;
            }
        } else if (c == '"') {
            inString = true;
        } else if (c == '{' || c == '[') {
            if (++depth > limit) return true;
        } else if (c == '}' || c == ']') {
            --depth;
        }
    }
    return false;
}

}  // namespace

nlohmann::json parseRedfishDocument(std::string_view body) {
    if (nestedDeeperThan(body, maxRedfishDocumentDepth)) {
        throw std::runtime_error("Redfish document nested deeper than " +
                                 std::to_string(maxRedfishDocumentDepth) + " levels");
    }
    nlohmann::json document = nlohmann::json::parse(body, nullptr, true, false);
    if (!document.is_object()) {
        throw std::runtime_error(std::string("Redfish document is not a JSON object but ") +
                                 document.type_name());
    }
    return document;
}

}  // namespace korvan
