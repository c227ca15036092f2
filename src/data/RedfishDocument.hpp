#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "data/models/ModelSupport.hpp"
#include "redfish/DocumentBounds.hpp"

namespace korvan {

// Parses a Redfish resource body (exceptions on, no comments). Throws std::runtime_error for a
// body nested deeper than maxRedfishDocumentDepth or holding more than
// maxRedfishDocumentValues values (both checked before parsing), and for a document
// that is not a JSON object: such a body carries no resource, and decoding it as one would
// reset every reading to its default. The JSON library's parse errors pass unchanged.
nlohmann::json parseRedfishDocument(std::string_view body);

// The text of an enumeration value: encoded to JSON and read back as a string.
template <class Enumeration>
std::string enumText(Enumeration value) {
    nlohmann::json encoded;
    to_json(encoded, value);
    return encoded.get<std::string>();
}

}  // namespace korvan
