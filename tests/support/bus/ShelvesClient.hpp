#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "dbus/ShelfInfo.hpp"

namespace sdbus {
class IConnection;
class IProxy;
}  // namespace sdbus

namespace korvan::test {

// A client of the service on a system bus connection of its own, as another program would be:
// tests read the published record the way its readers do.
class ShelvesClient {
  public:
    explicit ShelvesClient(std::chrono::seconds callTimeout = std::chrono::seconds(30));
    ~ShelvesClient();
    ShelvesClient(const ShelvesClient&) = delete;
    ShelvesClient& operator=(const ShelvesClient&) = delete;

    // GetShelvesInfo, decoded; throws sdbus::Error when the service does not answer.
    std::vector<DBus::ShelfInfo> getShelves();

    bool nameHasOwner(const std::string& name);

  private:
    std::chrono::seconds callTimeout_;
    std::unique_ptr<sdbus::IConnection> connection_;
    std::unique_ptr<sdbus::IProxy> proxy_;
};

}  // namespace korvan::test
