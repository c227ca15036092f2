#pragma once

#include <string>

namespace korvan {

inline const std::string redfishRoot = "/redfish/v1/";
inline const std::string sessionsPath = "SessionService/Sessions";

// Service root: base URL, then "/redfish/v1/" (the base URL carries no trailing slash).
inline std::string serviceRootUrl(const std::string& baseUrl) { return baseUrl + redfishRoot; }

// Login target: base URL, "/redfish/v1/" and "SessionService/Sessions", joined as plain text.
inline std::string sessionsUrl(const std::string& baseUrl) {
    return baseUrl + redfishRoot + sessionsPath;
}

}  // namespace korvan
