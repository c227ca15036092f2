/*
 * Settles one request's outcome once and hands it to one pair of handlers: fulfil() or reject()
 * stores the outcome, then() attaches the handlers, and whichever arrives second calls
 * runHandlers(). One mutex guards all state and is released before a handler runs, so a handler
 * can call back into the state without deadlock.
 */
#include "http/Promise.hpp"

#include <stdexcept>

namespace http::detail {

bool PromiseState::fulfil(Response response) {
    std::unique_lock lock(mutex_);
    if (settled_) return false;
    settled_ = true;
    response_ = std::move(response);
    runHandlers(lock);
    return true;
}

bool PromiseState::reject(std::exception_ptr error) {
    std::unique_lock lock(mutex_);
    if (settled_) return false;
    settled_ = true;
    error_ = std::move(error);
    runHandlers(lock);
    return true;
}

void PromiseState::then(ResponseHandler onResponse, FailureHandler onFailure) {
    std::unique_lock lock(mutex_);
    if (handlersAttached_) throw std::logic_error("http::Promise::then called twice");
    handlersAttached_ = true;
    onResponse_ = std::move(onResponse);
    onFailure_ = std::move(onFailure);
    // Handlers attached after settlement run here, on the caller's thread, before then() returns.
    if (settled_) runHandlers(lock);
}

bool PromiseState::settled() const {
    std::lock_guard lock(mutex_);
    return settled_;
}

// Called with the lock held once both the outcome and the handlers are there; runs the
// matching handler without the lock, exactly once.
void PromiseState::runHandlers(std::unique_lock<std::mutex>& lock) {
    // Returns when settlement came before the handlers, which then() later runs.
    if (!handlersAttached_ || handlersRun_) return;
    handlersRun_ = true;
    auto onResponse = std::move(onResponse_);
    auto onFailure = std::move(onFailure_);
    onResponse_ = nullptr;
    onFailure_ = nullptr;
    // An empty response_ means reject() settled it, so the failure handler gets error_.
    if (response_) {
        Response response = std::move(*response_);
        response_.reset();
        lock.unlock();
        if (onResponse) onResponse(std::move(response));
    } else {
        std::exception_ptr error = std::move(error_);
        error_ = nullptr;
        lock.unlock();
        if (onFailure) onFailure(std::move(error));
    }
}

}  // namespace http::detail
