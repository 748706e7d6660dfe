#pragma once
// The two HTTP requests of start-up, each with a total time-out always set. Answers are
// returned whatever their status; transport failures are errors.

#include <chrono>
#include <string>
#include <string_view>

#include "zelk/error.hpp"

namespace zelk::startup_net {

struct Response {
  long status = 0;
  std::string body;
};

// Once per process, before any thread makes a request.
void global_init();

Result<Response> get(const std::string& url, std::string_view user_agent, std::chrono::milliseconds timeout);
Result<Response> post_json(const std::string& url, std::string_view body, std::chrono::milliseconds timeout);

}  // namespace zelk::startup_net
