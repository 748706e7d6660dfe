// The agent side of the Agent Client Protocol.

#include "acp/acp_server/acp_server.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "mcp/line_reader.hpp"
#include "zelk/fs.hpp"
#include "zelk/json.hpp"
#include "zelk/uuid.hpp"

namespace zelk::acp_server {

namespace {

// Serves ACP requests by turning the text of a prompt into a verb, running that verb's tool and
// sending the result back as message chunks. AcpSession::handle dispatches one parsed message and
// answer_prompt does the verb work; neither touches a descriptor. Loop puts two threads around
// them: the reader thread parses lines, applies cancels at once and queues requests, while the
// calling thread takes the queue in order and does the writing. Both meet in the queue, the
// running prompt and the flags guarded by one mutex, and each prompt's atomic flags carry a cancel
// into a running tool.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// The result is a view into the caller's text, so that text has to outlive it.
std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// Only A to Z change; bytes of multi-byte UTF-8 characters pass through, so "ÉTÉ" becomes "ÉtÉ".
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// The id is echoed with whatever JSON type the client gave it, null included. The caller adds
// either `result` or `error`.
Json response(const Json& id) {
  Json out = Json::object();
  out["jsonrpc"] = "2.0";
  out["id"] = id;
  return out;
}

Json stop_reason(const Json& id, std::string_view reason) {
  Json out = response(id);
  Json result = Json::object();
  result["stopReason"] = reason;
  out["result"] = std::move(result);
  return out;
}

// The version is fixed: handle passes no params here, so what the client asks for does not alter
// the answer.
Json initialize_result() {
  Json prompt = Json::object();
  prompt["text"] = true;
  Json caps = Json::object();
  caps["promptCapabilities"] = std::move(prompt);
  Json info = Json::object();
  info["name"] = "zelk-semantic-agent";
  info["version"] = "1.0.0";
  Json out = Json::object();
  out["protocolVersion"] = 1;
  out["agentCapabilities"] = std::move(caps);
  out["agentInfo"] = std::move(info);
  return out;
}

Json one_arg(std::string_view key, std::string_view value) {
  Json args = Json::object();
  args[std::string(key)] = value;
  return args;
}

Json run(const std::function<Json(const Json&, const std::atomic<bool>*)>& tool, const Json& args,
         std::string_view what, const std::atomic<bool>* stop) {
  // Calling an empty std::function would throw, so a verb whose tool was not set answers with an
  // error block instead.
  if (!tool) return error_chunk(std::string(what) + " is not built yet");
  return tool(args, stop);
}

}  // namespace

std::string help_text() {
  struct Line {
    std::string_view usage, what;
  };
  static constexpr Line kVerbs[] = {
      {"prove <goal>", "— semantic verification of a user-facing behavior"},
      {"review [base_branch]", "— AST-level PR review vs base (default: main)"},
      {"impacts", "— unresolved cross-branch impact alerts"},
      {"help", "— this message"},
  };
  std::string out = "Zelk ACP agent. Supported verbs:";
  // The text after each usage starts at one column: "prove <goal>" is 12 characters, 14 with the
  // bullet and its space, so 11 spaces follow. The bullet is several bytes in UTF-8, which is why
  // it is counted by hand and not through out.size().
  for (const Line& l : kVerbs) {
    out += "\n• ";
    out += l.usage;
    // The bullet counts as one character of the 25.
    for (std::size_t n = 2 + l.usage.size(); n < 25; ++n) out += ' ';
    out += l.what;
  }
  return out;
}

std::string new_session_id() { return "zelk-acp-" + uuid::v4(); }

// The frame has no `id`, which makes it a JSON-RPC notification: the client sends no reply to it.
Json chunk_frame(std::string_view session_id, std::string_view text) {
  Json content = Json::object();
  content["type"] = "text";
  content["text"] = text;
  Json update = Json::object();
  update["sessionUpdate"] = "agent_message_chunk";
  update["content"] = std::move(content);
  Json params = Json::object();
  params["sessionId"] = session_id;
  params["update"] = std::move(update);
  Json out = Json::object();
  out["jsonrpc"] = "2.0";
  out["method"] = "session/update";
  out["params"] = std::move(params);
  return out;
}

// Shaped like a tool's own result, so answer_prompt can turn it into chunks by the same path.
Json error_chunk(std::string_view message) {
  Json block = Json::object();
  block["type"] = "text";
  block["text"] = message;
  Json out = Json::object();
  out["isError"] = true;
  out["content"] = Json::array({std::move(block)});
  return out;
}

std::string extract_prompt_text(const Json& params) {
  if (!params.is_object()) return {};
  auto prompt = params.find("prompt");
  // A missing or malformed prompt gives empty text, which answer_prompt then treats as a request
  // for help.
  if (prompt == params.end() || !prompt->is_array()) return {};
  std::string out;
  // A flag is used rather than out.empty(), so an empty first text block still gets its line feed
  // before the next one.
  bool first = true;
  for (const Json& block : *prompt) {
    if (!block.is_object()) continue;
    auto type = block.find("type");
    auto text = block.find("text");
    if (type == block.end() || !type->is_string() || *type != "text") continue;
    if (text == block.end() || !text->is_string()) continue;
    if (!first) out += '\n';
    out += text->get<std::string>();
    first = false;
  }
  return out;
}

std::vector<Json> answer_prompt(const Tools& tools, std::string_view session_id, std::string_view text,
                                const std::atomic<bool>* stop) {
  // For "prove    User can log in  " the verb is "prove" and the argument "User can log in": the
  // outer blanks go first, then those after the verb. Only the verb is lowercased; the argument
  // keeps its case.
  const std::string_view whole = trim(text);
  std::size_t cut = 0;
  while (cut < whole.size() && !is_space(whole[cut])) ++cut;
  const std::string verb = ascii_lower(whole.substr(0, cut));
  // When the text is a single word, cut equals the size, and substr at that position gives an
  // empty view instead of throwing.
  const std::string_view arg = trim(whole.substr(cut));

  Json result;
  if (verb.empty() || verb == "help") {
    Json block = Json::object();
    block["type"] = "text";
    block["text"] = help_text();
    result = Json::object();
    result["content"] = Json::array({std::move(block)});
  } else if (verb == "prove") {
    result = arg.empty() ? error_chunk("prove requires a goal — e.g. `prove User can log in`")
                         : run(tools.prove, one_arg("goal", arg), "the goal prover", stop);
  } else if (verb == "review") {
    result = run(tools.review, one_arg("base", arg.empty() ? std::string_view("main") : arg), "the review", stop);
  } else if (verb == "impacts") {
    // Anything typed after `impacts` is ignored, so "impacts and more" runs the tool with an empty
    // object.
    result = run(tools.impacts, Json::object(), "the live-sync client", stop);
  } else {
    result = error_chunk("unknown command `" + verb + "`. Supported: prove, review, impacts, help");
  }

  std::vector<Json> chunks;
  // A result of the wrong shape yields no chunks rather than an error. `isError` is not looked at
  // either: a failed tool reaches the client only through its text.
  if (!result.is_object()) return chunks;
  auto content = result.find("content");
  if (content == result.end() || !content->is_array()) return chunks;
  for (const Json& block : *content) {
    if (!block.is_object()) continue;
    auto t = block.find("text");
    if (t != block.end() && t->is_string()) chunks.push_back(chunk_frame(session_id, t->get<std::string>()));
  }
  return chunks;
}

// The tools are held by reference, so the caller's Tools must outlive the session.
AcpSession::AcpSession(const Tools& tools, std::function<std::string()> new_id)
    : tools_(tools), new_id_(std::move(new_id)) {}

std::string AcpSession::turn_session(const Json& params) const {
  if (params.is_object()) {
    // A string `sessionId` is taken as given, without checking that this session ever issued it.
    auto s = params.find("sessionId");
    if (s != params.end() && s->is_string()) return s->get<std::string>();
  }
  return session_id_.value_or(std::string());
}

Reply AcpSession::handle(const Json& message, const std::atomic<bool>* stop) {
  Reply reply;
  if (!message.is_object()) return reply;
  // Presence decides, not value: `"id":null` is still answered, with a null id.
  auto id_it = message.find("id");
  if (id_it == message.end()) return reply;
  const Json& id = *id_it;
  std::string method;
  // A `method` that is missing or not a string stays empty and falls through to the error at the
  // end.
  if (auto m = message.find("method"); m != message.end() && m->is_string()) method = m->get<std::string>();
  Json params = nullptr;
  if (auto p = message.find("params"); p != message.end()) params = *p;

  if (method == "initialize") {
    Json out = response(id);
    out["result"] = initialize_result();
    reply.response = std::move(out);
  } else if (method == "session/new") {
    // Each session/new replaces the latest id. Earlier ids are not remembered, yet prompts may go
    // on naming them.
    session_id_ = new_id_();
    Json result = Json::object();
    result["sessionId"] = *session_id_;
    Json out = response(id);
    out["result"] = std::move(result);
    reply.response = std::move(out);
  } else if (method == "session/prompt") {
    const std::string session = turn_session(params);
    reply.notifications = answer_prompt(tools_, session, extract_prompt_text(params), stop);
    // The turn ends "end_turn" even if the tool reported an error; "cancelled" is decided in
    // Loop::serve.
    reply.response = stop_reason(id, "end_turn");
  } else if (method == "session/cancel") {
    // This is only the acknowledgement. The cancelling itself was done by Loop::take_line when the
    // line was read.
    Json out = response(id);
    out["result"] = nullptr;
    reply.response = std::move(out);
  } else {
    Json err = Json::object();
    // JSON-RPC's code for a method that does not exist.
    err["code"] = -32601;
    err["message"] = "method not supported: " + method;
    Json out = response(id);
    out["error"] = std::move(err);
    reply.response = std::move(out);
  }
  return reply;
}

namespace {

// Messages read ahead of their handling; past this the reader waits for room,
// so a client that floods the input holds no more than this in memory.
constexpr std::size_t kMaxQueued = 1024;

// One message read ahead of its handling.
struct Pending {
  // Not changed once queued, so the serving thread can read it without the lock.
  Json message;
  bool prompt = false;
  std::string session;  // the prompt's own `sessionId`, when it names one
  bool names_session = false;
  // Set by a cancel for its session: the turn ends "cancelled", no chunks.
  std::atomic<bool> cancelled{false};
  // What the running tool watches: a cancel or the end of the input.
  std::atomic<bool> stop{false};
};

class Loop {
 public:
  Loop(const Tools& tools, int in_fd, int out_fd)
      : session_(tools, new_session_id), in_fd_(in_fd), out_fd_(out_fd) {}

  // The reader starts first and the calling thread serves until the input has ended and the queue
  // is empty. Then quit_ is set under the mutex and room_ is notified, so a reader waiting for
  // room wakes and gives up its message.
  int run() {
    mcp::LineThread reader(
        in_fd_,
        [this] {
          std::lock_guard lock(mutex_);
          return quit_;
        },
        [this](std::string_view line, bool too_long) { take_line(line, too_long); }, [this] { input_ended(); });
    serve();
    reader.stop([this] {
      {
        std::lock_guard lock(mutex_);
        quit_ = true;
      }
      room_.notify_all();
    });
    return 0;
  }

 private:
  // A frame that cannot be written is dropped; the loop reads on until the
  // input ends.
  void write_frame(const Json& frame) {
    // Only the serving thread gets here, so frames cannot interleave and the descriptor needs no
    // lock.
    std::string line;
    try {
      line = json::dump(frame);
    } catch (const std::exception&) {
      return;
    }
    // The line feed joins the buffer before the write, so the frame and its end go out in one
    // call.
    line += '\n';
    (void)!fs::write_all(out_fd_, line);
  }

  void serve() {
    for (;;) {
      std::shared_ptr<Pending> next;
      {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return !queue_.empty() || input_done_; });
        // The wait also ends when the input is done, but messages still queued are handled first;
        // only an empty queue ends the loop.
        if (queue_.empty()) return;
        next = std::move(queue_.front());
        queue_.pop_front();
        room_.notify_one();
        if (next->prompt) {
          const Json* params = nullptr;
          if (auto p = next->message.find("params"); p != next->message.end()) params = &*p;
          // The session is worked out now and not when the line was read, because a session/new
          // ahead in the queue may have changed the latest id. It is stored under the lock since
          // cancel compares against it from the reader thread.
          running_session_ = session_.turn_session(params ? *params : Json(nullptr));
          running_ = next;
          if (input_done_) next->stop = true;
        }
      }
      Reply reply;
      // Cancelled while still queued: the tool is never started.
      if (next->cancelled.load()) {
        reply.response = stop_reason(next->message["id"], "cancelled");
      } else {
        reply = session_.handle(next->message, &next->stop);
      }
      {
        // Clearing running_ under the lock closes the turn to cancels. The check of `cancelled`
        // that follows is therefore final; a cancel read later finds nothing running and the
        // chunks go out.
        std::lock_guard lock(mutex_);
        running_.reset();
      }
      // A turn cancelled while it ran sends none of its chunks.
      if (next->prompt && next->cancelled.load()) {
        reply.notifications.clear();
        reply.response = stop_reason(next->message["id"], "cancelled");
      }
      // The chunks must precede the response, as the response ends the turn.
      for (const Json& n : reply.notifications) write_frame(n);
      if (reply.response) write_frame(*reply.response);
    }
  }

  // A cancel reaches the prompt of its session that runs and those of it
  // still queued.
  void cancel(const Json& message) {
    std::string session;
    // A cancel without a string `sessionId` changes nothing.
    if (auto p = message.find("params"); p != message.end() && p->is_object()) {
      if (auto s = p->find("sessionId"); s != p->end() && s->is_string()) session = s->get<std::string>();
      else return;
    } else {
      return;
    }
    std::lock_guard lock(mutex_);
    for (auto& p : queue_)
      if (p->prompt && (!p->names_session || p->session == session)) p->cancelled = true;
    // running_session_ is the resolved id, so a prompt that named no session is still found under
    // the latest issued one. `stop` makes the tool return early, and `cancelled` changes how the
    // turn ends.
    if (running_ && running_session_ == session) {
      running_->cancelled = true;
      running_->stop = true;
    }
  }

  void input_ended() {
    std::lock_guard lock(mutex_);
    // Only `stop` is set, not `cancelled`: these turns still run and answer "end_turn" with
    // whatever chunks the tool returned.
    for (auto& p : queue_) p->stop = true;
    if (running_) running_->stop = true;
    input_done_ = true;
    ready_.notify_all();
  }

  void take_line(std::string_view line, bool too_long) {
    if (too_long) return;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (trim(line).empty()) return;
    // A line that is not UTF-8 or not JSON gets no answer, like any other
    // unreadable line; the next one is read as usual.
    if (!json::is_valid_utf8(line)) return;
    auto value = json::parse(line);
    if (!value) return;
    auto p = std::make_shared<Pending>();
    p->message = std::move(*value);
    if (p->message.is_object()) {
      auto m = p->message.find("method");
      const bool has_id = p->message.contains("id");
      if (m != p->message.end() && m->is_string()) {
        // Done on the reader thread before any queueing, otherwise the cancel would wait behind
        // the very prompt it is meant to end.
        if (*m == "session/cancel") cancel(p->message);
        if (*m == "session/prompt" && has_id) {
          p->prompt = true;
          if (auto params = p->message.find("params"); params != p->message.end() && params->is_object()) {
            if (auto s = params->find("sessionId"); s != params->end() && s->is_string()) {
              p->session = s->get<std::string>();
              p->names_session = true;
            }
          }
        }
      }
      // Notifications get nothing; they need no place in the queue.
      if (!has_id) return;
    } else {
      return;
    }
    std::unique_lock lock(mutex_);
    // While the queue holds kMaxQueued messages the reader stops here and takes no further lines,
    // until serve pops one or run sets quit_.
    room_.wait(lock, [&] { return queue_.size() < kMaxQueued || quit_; });
    if (quit_) return;
    queue_.push_back(std::move(p));
    ready_.notify_one();
  }

  // Used only by the serving thread, so it needs no lock.
  AcpSession session_;
  int in_fd_;
  int out_fd_;
  // Guards the queue, running_, running_session_ and the two flags below.
  std::mutex mutex_;
  std::condition_variable ready_;
  std::condition_variable room_;
  std::deque<std::shared_ptr<Pending>> queue_;
  // Set only while a prompt is being handled. It shares ownership with serve, so the reader can
  // set its flags without the object going away.
  std::shared_ptr<Pending> running_;
  std::string running_session_;
  bool input_done_ = false;
  bool quit_ = false;
};

}  // namespace

// Blocks the calling thread until the input ends. Loop does not close the descriptors; that stays
// with the caller.
int serve(const Tools& tools, int in_fd, int out_fd) {
  Loop loop(tools, in_fd, out_fd);
  return loop.run();
}

}  // namespace zelk::acp_server
