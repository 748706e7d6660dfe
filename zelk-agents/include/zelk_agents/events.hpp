#pragma once
// Where the desktop side of the catalog sends its events to the page:
// "agent-stream:<channel>", "agent-done:<channel>" and "agent-version-changed".

#include <string>

#include "zelk/json.hpp"

namespace zelk_agents {

class EventSink {
 public:
  virtual ~EventSink() = default;
  // Sends one event to every window; false when it could not be sent (the
  // senders ignore that). Called from any thread, also concurrently.
  virtual bool emit(const std::string& event, const zelk::Json& payload) = 0;
};

}  // namespace zelk_agents
