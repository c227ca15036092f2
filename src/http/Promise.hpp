#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "http/Response.hpp"

namespace http {

namespace detail {

// Outcome of one request, settled once by the client and read once by the handlers.
class PromiseState {
  public:
    using ResponseHandler = std::function<void(Response)>;
    using FailureHandler = std::function<void(std::exception_ptr)>;

    // Store the outcome and run the handlers if they are attached. A second settlement is
    // ignored. Returns whether this call settled the state.
    bool fulfil(Response response);
    bool reject(std::exception_ptr error);

    // Attach the handlers; runs one of them at once when the state is already settled.
    void then(ResponseHandler onResponse, FailureHandler onFailure);

    bool settled() const;

  private:
    void runHandlers(std::unique_lock<std::mutex>& lock);

    mutable std::mutex mutex_;
    bool settled_ = false;
    bool handlersAttached_ = false;
    bool handlersRun_ = false;
    std::optional<Response> response_;
    std::exception_ptr error_;
    ResponseHandler onResponse_;
    FailureHandler onFailure_;
};

}  // namespace detail

// The future outcome of a sent request. then() attaches one pair of handlers: they run on a
// worker thread of the client once the request settles, or at once on the calling thread
// when it has settled already. Exactly one of the two runs, once.
class Promise {
  public:
    explicit Promise(std::shared_ptr<detail::PromiseState> state) : state_(std::move(state)) {}

    void then(detail::PromiseState::ResponseHandler onResponse,
              detail::PromiseState::FailureHandler onFailure) {
        state_->then(std::move(onResponse), std::move(onFailure));
    }

    bool settled() const { return state_->settled(); }

  private:
    std::shared_ptr<detail::PromiseState> state_;
};

}  // namespace http
