/*
 * Builds and tears down the D-Bus service. create opens the connection, exports the adaptor on it
 * and starts a thread that runs the connection's event loop; the destructor undoes these steps in
 * reverse. loopRunning_ is shared between that thread and callers of isUsable: it is set before
 * the thread starts and cleared once the loop returns or fails.
 */
#include "dbus/DBusHandle.hpp"

#include <exception>
#include <utility>

#include "logging/LogContext.hpp"

namespace korvan {

std::unique_ptr<DBusHandle> DBusHandle::create(const std::string& busName,
                                               const std::string& objectPath) {
    std::unique_ptr<DBusHandle> handle(new DBusHandle());
    handle->connection_ = sdbus::createSystemBusConnection(sdbus::ServiceName{busName});
    handle->adapter_ = std::make_unique<DBus::Server::PowerEquipmentManagerAdapter>(
        *handle->connection_, sdbus::ObjectPath{objectPath});
    // Set before the thread starts, so that the thread clearing it on an early exit cannot be
    // overwritten afterwards.
    handle->loopRunning_ = true;
    try {
        handle->loopThread_ = std::thread(&DBusHandle::runEventLoop, handle.get());
    } catch (...) {
        // When no thread could be started, the rethrow destroys the handle, and its destructor
        // finds no joinable thread to stop.
        handle->loopRunning_ = false;
        throw;
    }
    return handle;
}

void DBusHandle::runEventLoop() {
    try {
        connection_->enterEventLoop();
    } catch (const std::exception& e) {
        KORVAN_LOG_ERROR("D-Bus event loop ended: {}", e.what());
    }
    loopRunning_ = false;
}

DBusHandle::~DBusHandle() {
    if (adapter_) {
        try {
            // Failures are swallowed because a destructor must not throw.
            adapter_->resetToDefaults();
        } catch (const sdbus::Error&) {
        } catch (const std::exception&) {
        }
        adapter_.reset();
    }
    if (loopThread_.joinable()) {
        // The loop may have ended on its own (bus gone); asking it to leave is then a no-op.
        try {
            connection_->leaveEventLoop();
        } catch (const std::exception& e) {
            KORVAN_LOG_WARN("Could not stop the D-Bus event loop: {}", e.what());
        }
        loopThread_.join();
    }
    // The connection is released only after the thread has joined, so the loop never runs on a
    // destroyed connection.
    connection_.reset();
}

bool DBusHandle::isUsable() const { return connection_ && adapter_ && loopRunning_; }

}  // namespace korvan
