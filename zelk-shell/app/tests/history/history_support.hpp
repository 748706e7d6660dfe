/*
 * Gives tests a blocking way to run commands: `call` sends a named command with a JSON body and
 * waits for its reply, and `ok` and `err` also check the outcome and unwrap the value. One scratch
 * directory serves as repository, working directory and home, so whatever a test spits under
 * `.zelk` is found by any of these routes.
 */
#pragma once
// A dispatcher over a scratch repository with a fixed clock, for the history
// and overlay command tests.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>

#include <gtest/gtest.h>

#include "dispatch/dispatcher.hpp"
#include "zelk/json.hpp"
#include "zelk_test/support.hpp"

namespace zelk_shell {

using zelk::Json;
namespace stdfs = std::filesystem;

inline std::string slurp(const stdfs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}
// Makes missing parent folders and replaces the text of an existing file.
inline void spit(const stdfs::path& p, std::string_view text) {
  stdfs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

class HistoryCommands : public ::testing::Test {
 protected:
  HistoryCommands() {
    services.runtime = &runtime;
    services.context.cwd = dir.path();
    services.context.home = dir.path();
    // Reads `clock_secs` at each call, so a test that changes the field moves the clock for later
    // commands.
    services.context.clock = [this] { return std::chrono::system_clock::time_point(std::chrono::seconds(clock_secs)); };
  }
  // Joined in the destructor's body, while the members are still alive: `clock_secs` and
  // `services` are declared after the runtime and would be destroyed before it.
  ~HistoryCommands() override { runtime.join(); }

  dispatch::Reply call(const std::string& name, Json body) {
    // Shared because a promise cannot be copied; the callback holds its own reference and can
    // outlive this scope.
    auto promise = std::make_shared<std::promise<dispatch::Reply>>();
    auto future = promise->get_future();
    dispatch::CommandRequest req{name, std::move(body), dispatch::CallingWindow{"main", true},
                                 dispatch::ReplyHandle(name, [promise](const std::string&, std::uint32_t, std::uint32_t,
                                                                       const dispatch::Reply& r) { promise->set_value(r); })};
    EXPECT_TRUE(dispatch::Dispatcher(services).dispatch(std::move(req)));
    // Waits without a time limit, so a command that never replies hangs the test.
    return future.get();
  }
  Json ok(const std::string& name, Json body) {
    auto r = call(name, std::move(body));
    EXPECT_TRUE(r.ok) << name << ": " << r.value.dump();
    return r.value;
  }
  std::string err(const std::string& name, Json body) {
    auto r = call(name, std::move(body));
    EXPECT_FALSE(r.ok) << name << ": " << r.value.dump();
    // An error that is not a string comes back as its JSON text, so callers can still compare it.
    return r.value.is_string() ? r.value.get<std::string>() : r.value.dump();
  }
  Json open(const std::string& identifier, const std::string& base = "b1", const std::string& ours = "o") {
    return ok("zelk_conflicts_record",
              {{"repoRoot", root()},
               {"args", {{"file", "src/a.rs"}, {"identifier", identifier}, {"base_hash", base}, {"ours", ours},
                         {"theirs", "t"}, {"ours_agent", "alice"}, {"theirs_agent", "bob"}}}});
  }
  std::string root() const { return dir.path().string(); }
  stdfs::path store() const { return dir.path() / ".zelk" / "conflicts.jsonl"; }

  zelk_test::TempDir dir;
  zelk::runtime::Runtime runtime{2, 2};
  dispatch::Services services;
  std::int64_t clock_secs = 1700000000;
};

}  // namespace zelk_shell
