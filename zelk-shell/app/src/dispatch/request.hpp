#pragma once
// One call of the page into the program, and its one-shot answer.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "zelk/error.hpp"
#include "zelk/json.hpp"

namespace zelk_shell::dispatch {

using Bytes = std::vector<std::uint8_t>;
// The argument body: a JSON value (an object of named arguments) or raw bytes.
using Body = std::variant<zelk::Json, Bytes>;

// What the page's pending call is settled with.
struct Reply {
  bool ok = false;
  zelk::Json value;  // the result, or the error value (a string for a text)
};

// Delivers one reply to the page: the command name and the page's two
// callback identifiers travel with it.
using Responder = std::function<void(const std::string& command, std::uint32_t ok_callback,
                                     std::uint32_t error_callback, const Reply& reply)>;

class ReplyHandle {
 public:
  ReplyHandle() = default;
  ReplyHandle(std::string command, Responder responder, std::uint32_t ok_callback = 0, std::uint32_t error_callback = 0);

  // Settles the call; later calls do nothing. Returns whether this one did.
  bool resolve(zelk::Json value);
  bool reject(zelk::Json value);
  bool send(const Reply& reply);

  const std::string& command() const { return command_; }

 private:
  struct Slot {
    std::mutex mutex;
    Responder responder;
  };
  std::string command_;
  std::uint32_t ok_callback_ = 0;
  std::uint32_t error_callback_ = 0;
  std::shared_ptr<Slot> slot_;
};

// The window a call came from. A web view inside a plain window (not one
// made as a web-view window) has `webview_window` false.
struct CallingWindow {
  std::string label;
  bool webview_window = true;
};

struct CommandRequest {
  std::string name;
  Body body = zelk::Json::object();
  std::optional<CallingWindow> window;
  ReplyHandle reply;
};

}  // namespace zelk_shell::dispatch
