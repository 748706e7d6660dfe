#pragma once
// The agent side of the Agent Client Protocol: JSON-RPC 2.0, one object per
// line. The handshake is answered, sessions are opened, and the text of every
// prompt is a one-line command (a verb and its argument) whose answer comes
// back as message chunks followed by the end of the turn.

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zelk/error.hpp"

namespace zelk::acp_server {

// The tools the verbs run, each taking its arguments object and returning an
// MCP tool result (`content`, an array of text blocks, and `isError`). The
// flag is set while a tool runs when its turn was cancelled or the input
// ended; a tool that waits watches it to stop early.
struct Tools {
  std::function<Json(const Json& args, const std::atomic<bool>* stop)> prove;
  std::function<Json(const Json& args, const std::atomic<bool>* stop)> review;
  std::function<Json(const Json& args, const std::atomic<bool>* stop)> impacts;
};

// What handling one message yields: notifications written before the response.
struct Reply {
  std::vector<Json> notifications;
  std::optional<Json> response;
};

// The server's session state, one per process.
class AcpSession {
 public:
  explicit AcpSession(const Tools& tools, std::function<std::string()> new_id);

  // The answer to one parsed message; a message without an `id` member gets
  // an empty reply. `stop` reaches the tool a prompt runs.
  Reply handle(const Json& message, const std::atomic<bool>* stop = nullptr);

  // The session id a prompt's turn is for: its own `sessionId`, else the
  // latest issued one, else the empty text.
  std::string turn_session(const Json& params) const;

  const std::optional<std::string>& session_id() const { return session_id_; }

 private:
  const Tools& tools_;
  std::function<std::string()> new_id_;
  std::optional<std::string> session_id_;
};

// The prompt text of a `session/prompt`'s params: its text blocks joined by
// line feeds; empty when there are none.
std::string extract_prompt_text(const Json& params);
// The chunks of a verb's answer for the turn's session.
std::vector<Json> answer_prompt(const Tools& tools, std::string_view session_id, std::string_view text,
                                const std::atomic<bool>* stop);
Json chunk_frame(std::string_view session_id, std::string_view text);
Json error_chunk(std::string_view message);
// The help text of the verbs.
std::string help_text();
// "zelk-acp-" and a fresh random UUID.
std::string new_session_id();

// Serves the client on in_fd and out_fd until the input ends. A reader thread
// reads ahead, so that a `session/cancel` for the prompt that runs ends its
// turn with the stop reason "cancelled" and none of its chunks; messages are
// still handled one at a time, in order. Lines over the cap, lines that are
// not JSON and write errors are passed over. Returns 0.
int serve(const Tools& tools, int in_fd, int out_fd);

}  // namespace zelk::acp_server
