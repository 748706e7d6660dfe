#pragma once
// What the terminal tests share: an event sink that tests can wait on, and
// a host over a scratch HOME.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "terminal/terminals.hpp"
#include "zelk/json.hpp"
#include "zelk_agents/events.hpp"

namespace zelk_shell::terminal::testing {

class WaitableEvents final : public zelk_agents::EventSink {
 public:
  bool emit(const std::string& event, const zelk::Json& payload) override {
    {
      std::lock_guard lock(mutex);
      sent.emplace_back(event, payload);
      if (event.starts_with("pty:"))
        for (const auto& b : payload) output[event.substr(4)] += static_cast<char>(b.get<int>());
    }
    changed.notify_all();
    return true;
  }
  // Waits (up to a generous bound, for a loaded machine) until `done` holds.
  bool wait(const std::function<bool()>& done, std::chrono::seconds bound = std::chrono::seconds(60)) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, bound, done);
  }
  bool wait_output(const std::string& id, const std::string& needle) {
    return wait([&] { return output[id].find(needle) != std::string::npos; });
  }
  // Terminals a test left open go on sending while it clears what was sent.
  void clear_sent() {
    std::lock_guard lock(mutex);
    sent.clear();
  }
  std::size_t count(const std::string& name) {
    std::size_t n = 0;
    for (auto& [e, p] : sent)
      if (e == name) ++n;
    return n;
  }
  std::vector<zelk::Json> payloads(const std::string& name) {
    std::vector<zelk::Json> out;
    for (auto& [e, p] : sent)
      if (e == name) out.push_back(p);
    return out;
  }
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::pair<std::string, zelk::Json>> sent;
  std::map<std::string, std::string> output;
};

inline std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

}  // namespace zelk_shell::terminal::testing
