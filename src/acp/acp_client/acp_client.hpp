#pragma once
// The client side of the Agent Client Protocol: an outside agent program
// started as a child in its own process group, with its standard output and
// standard error read by two threads into one channel, and requests that
// wait, with a time-out, for the response carrying their id. The agent's own
// requests are answered while a call waits: a permission request with the
// outcome "cancelled" (nobody is there to grant it), anything else with
// "method not found" (no file system or terminal is offered).

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zelk/error.hpp"

namespace zelk::acp_client {

// What a reader thread hands the session.
struct Event {
  enum class Kind { update, response, request, line, closed };
  Kind kind = Kind::closed;
  Json value = nullptr;  // update: its params; request: the whole message
  Json id = nullptr;     // response
  std::optional<Json> result;
  std::optional<Json> error;
  std::string line;  // line: a line of standard error, or of standard output that is not JSON
};

class Channel;

// Whether a response's id is the request id n: a non-negative integer equal
// to n, or a text of decimal digits (a leading "+" and zeros allowed) naming n.
bool id_matches(const Json& id, std::uint64_t n);

// The event of one line of the agent's standard output; nullopt for a line
// that is skipped (blank, or a notification other than `session/update`).
std::optional<Event> event_of_stdout_line(std::string_view line);

class AcpSession {
 public:
  using UpdateFn = std::function<void(const Json& params)>;

  AcpSession(AcpSession&&) noexcept;
  AcpSession& operator=(AcpSession&&) = delete;
  ~AcpSession();

  // Starts the program with its arguments, each standard stream a pipe;
  // "spawn {}: {}" when it cannot be started.
  static Result<AcpSession> spawn(const std::string& program, const std::vector<std::string>& args);

  Result<Json> initialize(std::chrono::milliseconds timeout);
  // `cwd` is the directory the session is opened in.
  Result<std::string> session_new(std::chrono::milliseconds timeout, std::string_view cwd);
  Result<Json> prompt(std::string_view text, std::chrono::milliseconds timeout, const UpdateFn& on_update);

  Result<void> write_frame(const Json& frame);
  Result<Json> await_response(std::uint64_t id, std::chrono::milliseconds timeout);

  // Closes the agent's input and waits up to `timeout` for it to end; past
  // that its whole process group is killed ("agent did not exit; killed").
  Result<void> shutdown(std::chrono::milliseconds timeout);

  pid_t pid() const { return pid_; }
  const std::optional<std::string>& session_id() const { return session_id_; }
  std::uint64_t next_id() const { return next_id_; }

 private:
  AcpSession(pid_t pid, int stdin_fd, std::shared_ptr<Channel> events);
  Json request(std::string_view method, Json params, std::uint64_t& id);
  Result<Json> wait_for(std::uint64_t id, std::chrono::milliseconds timeout, const UpdateFn* on_update);
  void answer_agent_request(const Json& message);
  void close_stdin();

  pid_t pid_ = -1;
  int stdin_fd_ = -1;
  std::shared_ptr<Channel> events_;
  std::optional<std::string> session_id_;
  std::uint64_t next_id_ = 1;
  bool reaped_ = false;
};

}  // namespace zelk::acp_client
