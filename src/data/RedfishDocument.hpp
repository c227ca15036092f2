#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "data/models/ModelSupport.hpp"

namespace korvan {

// Deepest nesting of arrays and objects a Redfish body may have. Real documents stay below
// ten levels; deeper bodies would only exercise recursion (copies of Oem values) in the
// decoder.
inline constexpr int maxRedfishDocumentDepth = 64;

// Most values a Redfish body may hold. A parsed value costs tens of bytes and the decoder
// copies parts of the tree (Oem objects): a body of small values just under the size cap
// would cost many megabytes. Real documents hold a few hundred values.
inline constexpr size_t maxRedfishDocumentValues = 20000;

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
