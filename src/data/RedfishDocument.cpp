#include "data/RedfishDocument.hpp"

#include <stdexcept>

namespace korvan {

namespace {

enum class Shape { Acceptable, TooDeep, TooManyValues };

// One pass over the text, outside strings (escapes skipped): the nesting depth, and an upper
// bound of the number of values (every value but the first of its container follows a comma
// or an opening bracket). Exact enough for every text that parses; the parser rejects the
// others anyway.
Shape measure(std::string_view body) {
    int depth = 0;
    size_t values = 1;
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
            if (++depth > maxRedfishDocumentDepth) return Shape::TooDeep;
            if (++values > maxRedfishDocumentValues) return Shape::TooManyValues;
        } else if (c == ',') {
            if (++values > maxRedfishDocumentValues) return Shape::TooManyValues;
        } else if (c == '}' || c == ']') {
            --depth;
        }
    }
    return Shape::Acceptable;
}

}  // namespace

nlohmann::json parseRedfishDocument(std::string_view body) {
    switch (measure(body)) {
        case Shape::TooDeep:
            throw std::runtime_error("Redfish document nested deeper than " +
                                     std::to_string(maxRedfishDocumentDepth) + " levels");
        case Shape::TooManyValues:
            throw std::runtime_error("Redfish document holds more than " +
                                     std::to_string(maxRedfishDocumentValues) + " values");
        case Shape::Acceptable:
            break;
    }
    nlohmann::json document = nlohmann::json::parse(body, nullptr, true, false);
    if (!document.is_object()) {
        throw std::runtime_error(std::string("Redfish document is not a JSON object but ") +
                                 document.type_name());
    }
    return document;
}

}  // namespace korvan
