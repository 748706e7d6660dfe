#pragma once
// The one command handler of the program: finds the request's name among the
// program's commands and starts its body, on this thread for a synchronous
// command, as a detached task on the runtime for an asynchronous one.

#include <string>
#include <string_view>

#include "dispatch/request.hpp"
#include "dispatch/services.hpp"

namespace zelk_shell::dispatch {

// "Command {} not found": what the page receives for a name dispatch refused.
std::string not_found_text(std::string_view name);
// "command {} failed: internal error": the answer to a body that faulted.
std::string internal_error_text(std::string_view name);

class Dispatcher {
 public:
  explicit Dispatcher(Services& services) : services_(services) {}

  // True: the name is a command; a synchronous one has answered, an
  // asynchronous one will answer from its task. False: no such command; the
  // request is dropped unanswered and the caller answers not_found_text.
  bool dispatch(CommandRequest request);

 private:
  Services& services_;
};

}  // namespace zelk_shell::dispatch
