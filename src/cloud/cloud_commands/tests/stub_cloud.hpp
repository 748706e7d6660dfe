#pragma once
// A stand-in of the cloud service for the tests of the commands that call it.

#include <gtest/gtest.h>

#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "cloud/cloud_commands/cloud_commands.hpp"
#include "zelk/repo.hpp"
#include "zelk_test/stub_http.hpp"
#include "zelk_test/support.hpp"

namespace zelk_test {

// A cloud that answers every request with `reply` (changeable), reached
// through an address with trailing slashes.
struct StubCloud {
  std::mutex mutex;
  StubResponse reply{200, "{}", {}};
  zelk_test::StubHttpServer stub{[this](const StubRequest&) {
    std::lock_guard hold(mutex);
    return reply;
  }};
  zelk_test::TempDir dir;
  zelk::repo::Context ctx;
  std::ostringstream out;
  std::istringstream in;

  StubCloud() {
    ctx.cwd = dir.path();
    ctx.home = dir.path();
    ctx.env["ZELK_CLOUD_URL"] = stub.origin() + "//";
    ctx.env["ZELK_CLOUD_TOKEN"] = "tok-1";
  }
  void answer(int status, std::string body) {
    std::lock_guard hold(mutex);
    reply = {status, std::move(body), {}};
  }
  zelk::cloud_commands::Io io() { return {out, in, false}; }
  std::vector<StubRequest> seen() const { return stub.requests(); }
  // The one request sent, checked for its method and token.
  StubRequest only(const std::string& method) const {
    auto all = stub.requests();
    EXPECT_EQ(all.size(), 1u);
    if (all.empty()) return {};
    EXPECT_EQ(all[0].method, method);
    EXPECT_EQ(all[0].headers.count("authorization") ? all[0].headers.at("authorization") : "", "Bearer tok-1");
    return all[0];
  }
};

}  // namespace zelk_test
