/*
 * Turns JSON notices from a WebSocket into marker files and keeps that connection alive. A
 * received text goes through decode_frame and marker_for, and apply_frame writes the result.
 * worker drives a Listener on a single event loop, so the listener's state needs no lock; the
 * running flag is atomic because another thread may clear it. listen_blocking goes another way: it
 * keeps raw texts and sorts them by substring, so text that would not decode is still reported.
 */
#include "live/live_ws/live_ws.hpp"

#include <fmt/format.h>
#include <pthread.h>

#include <array>
#include <limits>
#include <system_error>

#include "zelk/fs.hpp"
#include "zelk/json.hpp"
#include "zelk/repo.hpp"

namespace zelk::live_ws {

namespace {

// A text value is appended to Frame::texts, while i64 and any fill one slot each, so a kind with
// two i64 fields would keep only the last.
enum class FieldType { text, i64, any };

struct Field {
  std::string_view name;
  FieldType type;
};

// The order of fields, not the order of members in the message, fixes each string's index in
// Frame::texts. marker_for reads by index, so reordering a row changes what it writes.
struct KindRow {
  std::string_view word;
  FrameKind kind;
  std::vector<Field> fields;
};

const std::vector<KindRow>& kinds() {
  static const std::vector<KindRow> rows = {
      {"ready", FrameKind::ready, {{"user_id", FieldType::text}, {"org_id", FieldType::text}}},
      {"error", FrameKind::error, {{"message", FieldType::text}}},
      {"presence", FrameKind::presence, {{"user_id", FieldType::text}, {"branch", FieldType::text}}},
      {"sync_delta", FrameKind::sync_delta, {{"branch", FieldType::text}, {"functions", FieldType::any}}},
      {"message", FrameKind::message, {{"from_user_id", FieldType::text}, {"body", FieldType::text}}},
      {"impact", FrameKind::impact, {{"alert_id", FieldType::text}, {"function_name", FieldType::text}}},
      {"zone", FrameKind::zone, {{"zone_path", FieldType::text}, {"status", FieldType::text}}},
      {"conflict", FrameKind::conflict, {{"conflict_id", FieldType::text}, {"file_path", FieldType::text}}},
      {"build_status", FrameKind::build_status, {{"user_id", FieldType::text}, {"status", FieldType::text}}},
      {"crdt_op", FrameKind::crdt_op, {{"doc_id", FieldType::text}, {"op_id", FieldType::i64}}},
      {"heartbeat", FrameKind::heartbeat, {{"server_time_ms", FieldType::i64}}},
      {"pong", FrameKind::pong, {}},
  };
  return rows;
}

// A non-negative integer may arrive as Unsigned, so it is range-checked before the cast:
// 9223372036854775807 passes and 9223372036854775808 does not. Other node kinds give nullopt.
std::optional<std::int64_t> signed_of(const json::Node& node) {
  if (node.kind == json::Node::Kind::Signed) return node.i;
  if (node.kind == json::Node::Kind::Unsigned && node.u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return static_cast<std::int64_t>(node.u);
  }
  return std::nullopt;
}

std::string trim_slashes(std::string_view text) {
  while (text.ends_with('/')) text.remove_suffix(1);
  return std::string(text);
}

}  // namespace

std::string http_to_ws(std::string_view origin) {
  if (origin.starts_with("https://")) return "wss://" + std::string(origin.substr(8));
  if (origin.starts_with("http://")) return "ws://" + std::string(origin.substr(7));
  return std::string(origin);
}

std::string endpoint(std::string_view origin, const std::optional<std::string>& format) {
  std::string url = trim_slashes(http_to_ws(origin)) + "/api/v2/live/ws";
  if (format && !format->empty()) url += "?format=" + *format;
  return url;
}

std::string hello(std::string_view token) {
  Json message = Json::object();
  message["type"] = "hello";
  message["token"] = std::string(token);
  return json::dump(message);
}

std::optional<Frame> decode_frame(std::string_view text) {
  auto node = json::parse_node(text);
  if (!node || node->kind != json::Node::Kind::Object) return std::nullopt;
  const json::Node* type = nullptr;
  // The members keep repeated keys, so the scan runs on after a match to catch a second one.
  for (const auto& [key, value] : node->members) {
    if (key != "type") continue;
    if (type) return std::nullopt;  // two "type" members name no one kind
    type = &value;
  }
  if (!type || type->kind != json::Node::Kind::String) return std::nullopt;
  const KindRow* row = nullptr;
  for (const KindRow& r : kinds()) {
    if (r.word == type->s) row = &r;
  }
  if (!row) return std::nullopt;
  Frame frame;
  frame.kind = row->kind;
  // Walking the row rather than the message puts strings in row order: a build_status with its
  // status first still yields user_id at 0 and status at 1.
  for (const Field& field : row->fields) {
    const json::Node* found = nullptr;
    for (const auto& [key, value] : node->members) {
      if (key != field.name) continue;
      if (found) return std::nullopt;
      found = &value;
    }
    if (!found) return std::nullopt;
    switch (field.type) {
      case FieldType::text:
        if (found->kind != json::Node::Kind::String) return std::nullopt;
        frame.texts.push_back(found->s);
        break;
      case FieldType::i64: {
        auto number = signed_of(*found);
        if (!number) return std::nullopt;
        frame.number = *number;
        break;
      }
      // A JSON null is accepted here, since found says only that the member is present.
      case FieldType::any:
        frame.value = json::to_json(*found);
        break;
    }
  }
  return frame;
}

// The fixed "ws" content carries no data; the file's presence is the signal. at() throws on a
// Frame with too few texts, but decode_frame gives zone and build_status two each.
std::optional<Marker> marker_for(const Frame& frame) {
  switch (frame.kind) {
    case FrameKind::sync_delta:
      return Marker{"sync_pending", "ws"};
    case FrameKind::message:
      return Marker{"unread_messages", "ws"};
    case FrameKind::impact:
      return Marker{"impacts_pending", "ws"};
    case FrameKind::zone:
      // texts: zone_path, status; the marker reads "<status> <zone_path>".
      return Marker{"zone_last", frame.texts.at(1) + " " + frame.texts.at(0)};
    case FrameKind::conflict:
      return Marker{"conflicts_pending", "ws"};
    case FrameKind::build_status: {
      Json build = Json::object();
      build["user_id"] = frame.texts.at(0);
      build["status"] = frame.texts.at(1);
      return Marker{"peer_build", json::dump(build)};
    }
    case FrameKind::crdt_op:
      return Marker{"crdt_pending", "ws"};
    case FrameKind::ready:
    case FrameKind::error:
    case FrameKind::presence:
    case FrameKind::heartbeat:
    case FrameKind::pong:
      return std::nullopt;
  }
  return std::nullopt;
}

// The directory is made before the marker is looked up, so even a heartbeat creates it. A kind's
// file name is fixed, so a later frame replaces the earlier one.
Result<void> apply_frame(const std::filesystem::path& base, const Frame& frame) {
  const std::filesystem::path dir = repo::Layout(base).live();
  if (auto made = fs::create_directories(dir); !made) return std::unexpected(made.error());
  auto marker = marker_for(frame);
  if (!marker) return {};
  return fs::write_bytes(dir / marker->name, marker->content);
}

std::chrono::milliseconds next_backoff(std::chrono::milliseconds delay, std::chrono::milliseconds max) {
  return std::min(delay * 2, max);
}

namespace {

// The background listener's state; everything runs on its loop's thread.
class Listener : public std::enable_shared_from_this<Listener> {
 public:
  // The loop is kept by reference and must outlive the listener's use of it; worker declares it
  // first.
  Listener(zelk::ws::Loop& loop, std::string url, std::string token, std::shared_ptr<std::atomic<bool>> running,
           const WorkerOptions& options)
      : loop_(loop),
        url_(std::move(url)),
        token_(std::move(token)),
        running_(std::move(running)),
        options_(options),
        delay_(options.first_backoff) {}

  // Needs an object already owned by a shared_ptr, because poll and attempt take shared or weak
  // references to it.
  void start() {
    poll();
    attempt();
  }

 private:
  bool running() const { return running_->load(); }

  // Checks the flag and re-arms itself. Once the flag is false it does not re-arm; it closes the
  // connection and cancels a waiting retry, so that the loop can run out of work.
  void poll() {
    if (!running()) {
      // Set before close, so that the end this causes does not lead to a reconnect.
      stopped_ = true;
      if (conn_) conn_->close();
      if (backoff_) backoff_->cancel();
      return;
    }
    // The callback's strong reference keeps the listener alive after worker has dropped its own.
    poll_timer_ = loop_.after(options_.flag_poll, [self = shared_from_this()] { self->poll(); });
  }

  void attempt() {
    backoff_.reset();
    if (stopped_ || !running()) return;
    zelk::ws::Handlers h;
    // The listener owns conn_, whose handlers would own the listener in turn if they held a strong
    // reference; the weak one avoids that cycle.
    auto weak = weak_from_this();
    h.on_open = [weak] {
      if (auto self = weak.lock(); self && self->conn_) self->conn_->send_text(hello(self->token_));
    };
    h.on_text = [weak](std::string text) {
      auto self = weak.lock();
      if (!self) return;
      if (auto frame = decode_frame(text)) {
        // A marker that cannot be written is lost; the next frame of its kind writes it again.
        (void)apply_frame(self->options_.base, *frame);
      }
    };
    h.on_end = [weak](const zelk::ws::End& end) {
      if (auto self = weak.lock()) self->ended(end);
    };
    conn_ = zelk::ws::open(loop_, url_, options_.ws, std::move(h));
  }

  // Decides what follows a connection: stop, reconnect at once, or wait. conn_ is dropped first,
  // so poll does not close a connection that has already ended.
  void ended(const zelk::ws::End& end) {
    conn_.reset();
    if (stopped_ || !running()) {
      stop_polling();
      return;
    }
    if (end.stage == zelk::ws::Stage::closed) {
      delay_ = options_.first_backoff;
      // Posted instead of called, so the next open does not happen inside the old connection's
      // handler.
      loop_.post([self = shared_from_this()] { self->attempt(); });
      return;
    }
    // The current wait is used and the doubled one saved for the next failure. Opening does not
    // reset it, only a clean close does, so a server that accepts and then drops still meets
    // growing waits.
    const auto wait = delay_;
    delay_ = next_backoff(delay_, options_.max_backoff);
    if (options_.on_backoff) options_.on_backoff(wait);
    backoff_ = loop_.after(wait, [self = shared_from_this()] { self->attempt(); });
  }

  void stop_polling() {
    stopped_ = true;
    if (poll_timer_) poll_timer_->cancel();
  }

  zelk::ws::Loop& loop_;
  std::string url_;
  std::string token_;
  std::shared_ptr<std::atomic<bool>> running_;
  WorkerOptions options_;
  std::chrono::milliseconds delay_;
  std::shared_ptr<zelk::ws::Connection> conn_;
  std::shared_ptr<zelk::ws::Timer> poll_timer_;
  std::shared_ptr<zelk::ws::Timer> backoff_;
  // Not cleared again once set, so turning the flag back to true later does not revive the
  // listener.
  bool stopped_ = false;
};

}  // namespace

void worker(const std::string& origin, const std::string& token, const std::shared_ptr<std::atomic<bool>>& running,
            const WorkerOptions& options) {
  if (!running || !running->load()) return;
  zelk::ws::Loop loop;
  {
    // This scope ends before the loop runs, leaving the listener to be held by its queued
    // callbacks.
    auto listener = std::make_shared<Listener>(loop, endpoint(origin), token, running, options);
    listener->start();
  }
  loop.run();
}

Result<std::thread> spawn(std::string origin, std::string token, std::shared_ptr<std::atomic<bool>> running,
                          WorkerOptions options) {
  try {
    return std::thread([origin = std::move(origin), token = std::move(token), running = std::move(running),
                        options = std::move(options)] {
      // The name shows in ps and debuggers; a refusal leaves the default.
      (void)pthread_setname_np(pthread_self(), "zelk-live-ws");
      worker(origin, token, running, options);
    });
  } catch (const std::system_error&) {
    return fail("spawn live-ws thread");
  }
}

// With a space, as in {"type": "heartbeat"}, a text counts as payload, while a quiet pattern
// nested deeper in a message makes the whole text quiet.
bool is_payload(std::string_view text) {
  static constexpr std::array<std::string_view, 5> kQuiet = {R"("type":"heartbeat")", R"("type":"pong")",
                                                             R"("type":"RAW")", R"("type":"ready")",
                                                             R"("type":"RUN_STARTED")"};
  for (std::string_view q : kQuiet) {
    if (text.find(q) != std::string_view::npos) return false;
  }
  return true;
}

Result<ListenReport> listen_blocking(const std::string& origin, const std::string& token, std::uint64_t seconds,
                                     std::size_t stop_after, const std::optional<std::string>& format,
                                     const zelk::ws::Options& options) {
  // The handlers capture these locals by reference, which holds because they run inside loop.run()
  // below, before the function returns.
  zelk::ws::Loop loop;
  ListenReport report;
  std::size_t payloads = 0;
  bool stopping = false;
  zelk::ws::End outcome;
  std::shared_ptr<zelk::ws::Connection> conn;
  std::shared_ptr<zelk::ws::Timer> deadline;
  auto stop = [&] {
    if (stopping) return;
    stopping = true;
    conn->close();
  };
  zelk::ws::Handlers h;
  // The deadline is set at the open, so time spent connecting is not counted.
  h.on_open = [&] {
    conn->send_text(hello(token));
    if (seconds == 0) return stop();
    // Seconds beyond what a timer holds are as good as no deadline.
    const std::uint64_t capped = std::min<std::uint64_t>(seconds, 100ull * 365 * 24 * 3600);
    deadline = loop.after(std::chrono::seconds(capped), stop);
  };
  h.on_text = [&](std::string text) {
    if (stopping) return;
    if (text.find(R"("type":"ready")") != std::string::npos || text.find(R"("type":"RUN_STARTED")") != std::string::npos) {
      report.ready_seen = true;
    } else if (text.find(R"("type":"heartbeat")") == std::string::npos &&
               text.find(R"("type":"pong")") == std::string::npos && text.find(R"("type":"RAW")") == std::string::npos) {
      ++payloads;
    }
    report.frames.push_back(std::move(text));
    // Checked after the push, so the payload that reaches the limit is in the report.
    if (stop_after != 0 && payloads >= stop_after) stop();
  };
  h.on_end = [&](const zelk::ws::End& end) {
    outcome = end;
    // A pending deadline would keep the loop waiting for the rest of the seconds.
    if (deadline) deadline->cancel();
  };
  conn = zelk::ws::open(loop, endpoint(origin, format), options, std::move(h));
  loop.run();
  switch (outcome.stage) {
    case zelk::ws::Stage::closed:
      return report;
    case zelk::ws::Stage::url:
      return fail(fmt::format("bad url: {}", outcome.message));
    case zelk::ws::Stage::connect:
      return fail(fmt::format("connect: {}", outcome.message));
    case zelk::ws::Stage::write:
      return fail(fmt::format("hello: {}", outcome.message));
    case zelk::ws::Stage::read:
      // A failure after we asked to stop still ends the listening cleanly.
      if (stopping) return report;
      return fail(fmt::format("read: {}", outcome.message));
  }
  return report;
}

}  // namespace zelk::live_ws
