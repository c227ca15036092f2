#pragma once

#include <cstddef>

namespace korvan {

// Deepest nesting of arrays and objects a Redfish body may have. Real documents stay below
// ten levels; deeper bodies would only exercise recursion (copies of Oem values) in the
// decoder.
inline constexpr int maxRedfishDocumentDepth = 64;

// Most values a Redfish body may hold. A parsed value costs tens of bytes and the decoder
// copies parts of the tree (Oem objects): a body of small values just under the size cap
// would cost many megabytes. Real documents hold a few hundred values.
inline constexpr size_t maxRedfishDocumentValues = 20000;

}  // namespace korvan
