#pragma once

#include <string>
#include <vector>

#include "http/Response.hpp"
#include "redfish/RedfishSession.hpp"

namespace korvan {

struct PowerSupplyRecord {
    int unit = 0;  // the supply it was read from, 1 to 6
    std::string firmwareVersion;
    bool hotPluggable = false;
    std::string id;
    std::string manufacturer;
    std::string model;
    std::string name;
    std::string productionDate;
    std::string serialNumber;
    std::string health;
    std::string state;
};

// The power supply units that answered in the latest cycle, each with its unit number, and
// the units that the shelf reported as not there (404).
class PSUInfo {
  public:
    void getData(const RedfishSession& session);
    // `index` is the unit number the response was read from.
    void processResponse(const http::Response& response, int index);

    std::vector<PowerSupplyRecord> supplies;
    std::vector<int> absentUnits;
};

}  // namespace korvan
