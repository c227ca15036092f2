#pragma once

#include <string>

#include "http/Response.hpp"
#include "redfish/RedfishSession.hpp"
#include "redfish/ResourceRead.hpp"

namespace korvan {

// Latest state of the shelf's AC mains input circuit. Members keep the last good read.
class ACInput {
  public:
    // Reads the resource at `path` (under the service root) and takes over what it holds.
    ReadOutcome getData(const RedfishSession& session, const std::string& path);
    // Decodes a document answered with 200; on a failure the members keep what they had.
    ReadOutcome processResponse(const http::Response& response);

    std::string circuitType;
    std::string id;
    std::string name;
    std::string phaseWiringType;
    bool powerEnabled = false;
    std::string powerState;
    std::string voltageType;
    double powerWatts = 0.0;
    std::string health;
    std::string state;
    double currentAmpsLine1 = 0.0;
    double currentAmpsLine2 = 0.0;
    double currentAmpsLine3 = 0.0;
    double voltageLine1ToNeutral = 0.0;
    double voltageLine2ToNeutral = 0.0;
    double voltageLine3ToNeutral = 0.0;
    double powerWattsLine1ToNeutral = 0.0;
    double powerWattsLine2ToNeutral = 0.0;
    double powerWattsLine3ToNeutral = 0.0;
};

}  // namespace korvan
