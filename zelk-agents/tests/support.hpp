#pragma once
// Test fixtures: fake agent programs and a one-shot HTTP stub on 127.0.0.1.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "zelk/repo.hpp"
#include "zelk_agents/events.hpp"

#include "zelk_test/support.hpp"

namespace zelk_agents::testing {

// Temporary directories, scoped variables and files come from the shared test support.
using zelk_test::ScopedEnv;
using zelk_test::TempDir;
using zelk_test::write_file;

// A context with only a home and a PATH (nullopt: unset), as a program's edge
// would hand the catalog.
zelk::repo::Context context_of(std::optional<std::filesystem::path> home,
                               std::optional<std::string> path = std::nullopt);

// A shell script `#!/bin/sh` + body, made executable.
void write_script(const std::filesystem::path& path, const std::string& body);
// A name no other test uses, for the process-wide lookup cache.
std::string unique_name(const std::string& stem);

// Answers the first connection with `response` (raw HTTP bytes) and closes it;
// with an empty response it accepts and stays silent until destroyed.
class HttpStub {
 public:
  explicit HttpStub(std::string response);
  ~HttpStub();
  HttpStub(const HttpStub&) = delete;
  HttpStub& operator=(const HttpStub&) = delete;
  std::string url(const std::string& path) const;
  bool received_request() const { return requests_ > 0; }
  const std::string& request_head() const { return head_; }

 private:
  int listen_fd_ = -1;
  int port_ = 0;
  std::string response_;
  std::string head_;
  std::atomic<int> requests_{0};
  int stop_pipe_[2] = {-1, -1};  // written once to stop the server thread
  std::thread thread_;
};

// Keeps every event it is sent, in arrival order, and lets a test wait for
// the events it expects (bounded, so a missing event fails instead of hanging).
class RecordingSink final : public EventSink {
 public:
  bool emit(const std::string& event, const zelk::Json& payload) override;
  // Waits until `done` holds for the events so far; false after `limit`.
  bool wait_until(const std::function<bool(const std::vector<std::pair<std::string, zelk::Json>>&)>& done,
                  std::chrono::seconds limit = std::chrono::seconds(60));
  std::vector<std::pair<std::string, zelk::Json>> events() const;

 private:
  mutable std::mutex lock_;
  std::condition_variable changed_;
  std::vector<std::pair<std::string, zelk::Json>> events_;
};

}  // namespace zelk_agents::testing
