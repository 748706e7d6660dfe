#pragma once
// zelk:// links handed to the program: a queue the page empties with
// deep_link_take, and the single-instance socket through which a second
// start of the program passes its links to the running one.

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "zelk/error.hpp"

namespace zelk_shell::deep_link {

class Pending {
 public:
  // Appends the texts trimmed, skipping empty ones and ones already queued.
  void push(std::vector<std::string> urls);
  // Everything queued so far, in arrival order; the queue is empty after.
  std::vector<std::string> take();

 private:
  std::mutex mutex_;
  std::vector<std::string> urls_;
};

// The texts of the zelk: links among the program's arguments, serialised as
// URLs are; other arguments are left out.
std::vector<std::string> links_in(const std::vector<std::string>& args);

// <home>/.zelk/run, made 0700 when missing; refused when it is a link, not a
// directory, belongs to another user or is open to others.
zelk::Result<std::filesystem::path> run_dir(const std::filesystem::path& home);

// Gives the links to a running instance listening at `socket`: true when one
// took them, false when none is listening there.
zelk::Result<bool> hand_over(const std::filesystem::path& socket, const std::vector<std::string>& urls);

// The running instance's end: a 0600 socket whose peers must be this user;
// another user's connection is closed unread. One connection at a time, each
// capped in size and time, on one thread.
class InstanceSocket {
 public:
  using OnLinks = std::function<void(std::vector<std::string> urls)>;
  static zelk::Result<std::unique_ptr<InstanceSocket>> listen(const std::filesystem::path& socket, OnLinks on_links);
  ~InstanceSocket();
  InstanceSocket(const InstanceSocket&) = delete;
  InstanceSocket& operator=(const InstanceSocket&) = delete;

  static constexpr std::size_t kMaxMessage = 64 * 1024;

 private:
  InstanceSocket(std::filesystem::path path, int fd, int wake_read, int wake_write, OnLinks on_links);
  void serve();
  std::filesystem::path path_;
  int fd_ = -1;
  int wake_[2] = {-1, -1};
  OnLinks on_links_;
  std::thread thread_;
};

}  // namespace zelk_shell::deep_link
