#include "http/Promise.hpp"

#include <stdexcept>

namespace http::detail {

bool PromiseState::fulfil(Response response) {
    std::optional<Response> outcome(std::move(response));
    return settle(outcome, nullptr, Attached::Either);
}

bool PromiseState::reject(std::exception_ptr error) {
    std::optional<Response> none;
    return settle(none, std::move(error), Attached::Either);
}

bool PromiseState::fulfilUnlessHandled(Response& response) {
    std::optional<Response> outcome(std::move(response));
    if (settle(outcome, nullptr, Attached::OnlyWithoutHandlers)) return true;
    response = std::move(*outcome);
    return false;
}

bool PromiseState::rejectUnlessHandled(const std::exception_ptr& error) {
    std::optional<Response> none;
    return settle(none, error, Attached::OnlyWithoutHandlers);
}

// Takes the response out of `response` only when it settles the state.
bool PromiseState::settle(std::optional<Response>& response, std::exception_ptr error,
                          Attached when) {
    std::unique_lock lock(mutex_);
    if (settled_) return false;
    if (when == Attached::OnlyWithoutHandlers && handlersAttached_) return false;
    settled_ = true;
    if (response) {
        response_ = std::move(response);
        response.reset();
    } else {
        error_ = std::move(error);
    }
    if (handlersAttached_) {
        runHandlers(lock);
        return true;
    }
    // Woken after the unlock, so the waiter does not run into the held lock; whoever settles
    // holds a reference to this state until it returns.
    const bool wake = waited_;
    lock.unlock();
    if (wake) settledChanged_.notify_all();
    return true;
}

std::optional<Response> PromiseState::waitFor(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    if (handlersAttached_) throw std::logic_error("http::Promise::waitFor after then or a wait");
    waited_ = true;
    if (!settledChanged_.wait_for(lock, timeout, [this] { return settled_; })) {
        return std::nullopt;
    }
    // The outcome is handed over once.
    handlersAttached_ = handlersRun_ = true;
    if (response_) {
        std::optional<Response> response = std::move(response_);
        response_.reset();
        return response;
    }
    std::exception_ptr error = std::move(error_);
    error_ = nullptr;
    if (!error) throw std::runtime_error("Request failed without an error description");
    std::rethrow_exception(error);
}

void PromiseState::then(ResponseHandler onResponse, FailureHandler onFailure) {
    std::unique_lock lock(mutex_);
    if (handlersAttached_) throw std::logic_error("http::Promise::then called twice");
    handlersAttached_ = true;
    onResponse_ = std::move(onResponse);
    onFailure_ = std::move(onFailure);
    if (settled_) runHandlers(lock);
}

bool PromiseState::settled() const {
    std::lock_guard lock(mutex_);
    return settled_;
}

// Called with the lock held once both the outcome and the handlers are there; runs the
// matching handler without the lock, exactly once.
void PromiseState::runHandlers(std::unique_lock<std::mutex>& lock) {
    if (!handlersAttached_ || handlersRun_) return;
    handlersRun_ = true;
    auto onResponse = std::move(onResponse_);
    auto onFailure = std::move(onFailure_);
    onResponse_ = nullptr;
    onFailure_ = nullptr;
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
