#pragma once

#include <sdbus-c++/sdbus-c++.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "dbus/PowerEquipmentManagerAdapter.hpp"

namespace korvan {

// The D-Bus service as the main loop owns it: the system bus connection holding the service
// name, the exported adaptor, and the thread that runs the connection's event loop.
//
// The loop runs on a thread of this handle rather than the library's own loop thread: when
// the bus daemon goes away, the library's thread lets the error escape and ends the process,
// while this one catches it, logs it and marks the handle unusable, so that the main loop
// replaces the whole handle on its next pass.
class DBusHandle {
  public:
    // Opens a system bus connection under busName (acquiring the name), exports the adaptor
    // at objectPath and starts serving. Throws sdbus::Error (a std::exception) when the bus
    // cannot be reached, the name is taken or refused, or the object cannot be exported.
    static std::unique_ptr<DBusHandle> create(const std::string& busName,
                                              const std::string& objectPath);

    // Resets the record, withdraws the object, stops the loop and closes the connection.
    // Does not hang when the bus is already gone.
    ~DBusHandle();

    DBusHandle(const DBusHandle&) = delete;
    DBusHandle& operator=(const DBusHandle&) = delete;

    // True while the connection and the adaptor exist and the event loop is still serving.
    bool isUsable() const;

    DBus::Server::PowerEquipmentManagerAdapter* adapter() { return adapter_.get(); }

  private:
    DBusHandle() = default;
    void runEventLoop();

    std::unique_ptr<sdbus::IConnection> connection_;
    std::unique_ptr<DBus::Server::PowerEquipmentManagerAdapter> adapter_;
    std::thread loopThread_;
    std::atomic<bool> loopRunning_{false};
};

}  // namespace korvan
