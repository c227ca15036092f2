#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "http/Response.hpp"
#include "redfish/RedfishSession.hpp"
#include "redfish/ResourceRead.hpp"

namespace korvan {

struct TemperatureReading {
    std::string deviceName;
    double readingCelsius = 0.0;
};

// The shelf's named temperature readings; the list is replaced by every good read.
class Thermal {
  public:
    // Reads the resource at `path` (under the service root) and takes over what it holds.
    ReadOutcome getData(const RedfishSession& session, const std::string& path);
    // Decodes a document answered with 200; on a failure the members keep what they had.
    ReadOutcome processResponse(const http::Response& response);

    int32_t temperatureReadingsCount = 0;
    std::vector<TemperatureReading> temperatures;
};

}  // namespace korvan
