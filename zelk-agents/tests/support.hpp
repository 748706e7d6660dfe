#pragma once
// Test fixtures: temporary directories, scoped environment variables, fake
// agent programs and a one-shot HTTP stub on 127.0.0.1.

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

namespace zelk_agents::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Sets (or, with nullopt, unsets) a variable and restores it on destruction.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

void write_file(const std::filesystem::path& path, const std::string& content);
std::string read_file(const std::filesystem::path& path);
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
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace zelk_agents::testing
