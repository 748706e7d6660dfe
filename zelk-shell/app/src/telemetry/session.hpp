#pragma once
// The opening and closing events of a run of the program.

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>

#include "telemetry/events.hpp"

namespace zelk_shell::telemetry {

class Session {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  explicit Session(Clock clock = [] { return std::chrono::steady_clock::now(); }) : clock_(std::move(clock)) {}

  // Start-up: "app_opened" with the person properties, and "first_launch"
  // once per milestone ledger; `send` starts each delivery.
  void on_startup(const zelk::repo::Context& context, const std::function<void(Payload)>& send);
  // The teardown's first step, at most once per process: "app_closed" with
  // the run's whole seconds, delivered before it returns (2 s at most).
  void on_shutdown(const zelk::repo::Context& context);

 private:
  Clock clock_;
  std::optional<std::chrono::steady_clock::time_point> launched_;
  std::atomic<bool> shutdown_sent_{false};
};

}  // namespace zelk_shell::telemetry
