#pragma once

#include <string>

#include "http/Response.hpp"
#include "redfish/RedfishSession.hpp"
#include "redfish/ResourceRead.hpp"

namespace korvan {

// Latest state of the shelf's DC output branch circuit. Members keep the last good read.
class DCOutput {
  public:
    // Reads the resource at `path` (under the service root) and takes over what it holds.
    ReadOutcome getData(const RedfishSession& session, const std::string& path);
    // Decodes a document answered with 200; on a failure the members keep what they had.
    ReadOutcome processResponse(const http::Response& response);

    double currentAmps = 0.0;
    double voltage = 0.0;
    std::string voltageType;
    double powerWatts = 0.0;
    std::string powerState;
    bool powerEnabled = false;
    std::string id;
    std::string name;
    std::string circuitType;
    bool configurationLocked = false;
    std::string odataId;
    std::string odataType;
};

}  // namespace korvan
