#pragma once
// Calls one command body as the dispatcher would, with a temporary home.

#include "dispatch/bodies.hpp"
#include "dispatch/call.hpp"
#include "zelk_test/support.hpp"

namespace zelk_shell::services_test {

struct BodyHarness {
  BodyHarness() {
    services.context.cwd = home.path();
    services.context.home = home.path();
    services.context.env["HOME"] = home.path().string();
  }
  dispatch::Outcome call(dispatch::BodyFn fn, std::string_view name, dispatch::Body body = zelk::Json::object()) {
    const dispatch::CommandEntry* entry = dispatch::find_command(name);
    const dispatch::CommandEntry fallback{name, dispatch::Kind::async, 0};
    dispatch::Call c{entry ? *entry : fallback, body, window, services};
    return fn(c);
  }
  // The error text of a failed call ("" when it succeeded).
  std::string error(const dispatch::Outcome& o) {
    return o ? std::string() : (o.error().is_string() ? o.error().get<std::string>() : o.error().dump());
  }
  zelk_test::TempDir home;
  std::optional<dispatch::CallingWindow> window = dispatch::CallingWindow{"main", true};
  dispatch::Services services;
};

}  // namespace zelk_shell::services_test
