#pragma once
// The live WebSocket: one connection to the cloud service's `/api/v2/live/ws`
// while live sync runs. The server's notices become marker files under
// `<base>/.zelk/live/` (the listener fetches nothing itself; readers of the
// markers fetch the announced data over REST). A blocking diagnostic listener
// returns the raw texts the server sent, for `zelk ws listen`.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "zelk/error.hpp"
#include "zelk/ws.hpp"

namespace zelk::live_ws {

// "https://" becomes "wss://", "http://" becomes "ws://" (exact, case-sensitive
// prefixes); anything else comes back unchanged.
std::string http_to_ws(std::string_view origin);
// The endpoint: the WebSocket origin without trailing "/", then
// "/api/v2/live/ws", then "?format=<format>" for a non-empty format (as given).
std::string endpoint(std::string_view origin, const std::optional<std::string>& format = std::nullopt);
// The greeting sent right after the connection opens:
// {"type":"hello","token":"<token>"}.
std::string hello(std::string_view token);

enum class FrameKind {
  ready,         // user_id, org_id
  error,         // message
  presence,      // user_id, branch
  sync_delta,    // branch, functions (any JSON)
  message,       // from_user_id, body
  impact,        // alert_id, function_name
  zone,          // zone_path, status
  conflict,      // conflict_id, file_path
  build_status,  // user_id, status
  crdt_op,       // doc_id, op_id (signed 64-bit)
  heartbeat,     // server_time_ms (signed 64-bit)
  pong,          // no fields
};

// One notice from the server. `texts` holds the kind's string fields in the
// order above; `number` its integer field; `value` the `functions` of a
// sync_delta.
struct Frame {
  FrameKind kind = FrameKind::pong;
  std::vector<std::string> texts;
  std::int64_t number = 0;
  Json value;
};

// A JSON object whose "type" names a kind and that holds each of the kind's
// fields once, with its type; other members are ignored. Anything else
// (not JSON, an unknown or missing type, a missing, repeated or mistyped
// field) is no frame.
std::optional<Frame> decode_frame(std::string_view text);

// The marker a frame leaves: its file name under .zelk/live and its content;
// none for the kinds that leave nothing.
struct Marker {
  std::string name;
  std::string content;
};
std::optional<Marker> marker_for(const Frame& frame);
// Makes `<base>/.zelk/live` and writes the frame's marker (a whole file,
// replaced through a rename so that a reader never sees half of one).
Result<void> apply_frame(const std::filesystem::path& base, const Frame& frame);

struct WorkerOptions {
  std::filesystem::path base;  // the checkout whose .zelk/live receives the markers
  zelk::ws::Options ws;        // time-outs, message cap, the team host's pin
  std::chrono::milliseconds first_backoff{1000};
  std::chrono::milliseconds max_backoff{30000};
  // How often the running flag is looked at; a cleared flag closes the
  // connection (or ends the wait before a retry) within about this long.
  std::chrono::milliseconds flag_poll{250};
  // Told each wait before a retry (tests follow the back-off through it).
  std::function<void(std::chrono::milliseconds)> on_backoff;
};

// The next wait after a failure that waited `delay`: twice as long, at most `max`.
std::chrono::milliseconds next_backoff(std::chrono::milliseconds delay, std::chrono::milliseconds max);

// The background listener: connects, greets, applies frames, and reconnects
// (at once after a clean close, after a growing wait after a failure) until
// `running` turns false. Reports nothing; returns once stopped.
void worker(const std::string& origin, const std::string& token, const std::shared_ptr<std::atomic<bool>>& running,
            const WorkerOptions& options);
// Runs `worker` on a new thread named "zelk-live-ws"; fails with
// "spawn live-ws thread" when the system refuses a thread.
Result<std::thread> spawn(std::string origin, std::string token, std::shared_ptr<std::atomic<bool>> running,
                          WorkerOptions options);

struct ListenReport {
  std::vector<std::string> frames;  // every text message, in arrival order, as received
  bool ready_seen = false;          // a text held "type":"ready" or "type":"RUN_STARTED"
};

// Whether a raw text carries something: none of `"type":"heartbeat"`,
// `"type":"pong"`, `"type":"RAW"`, `"type":"ready"` and `"type":"RUN_STARTED"`
// appears in it (exact substrings, no spaces).
bool is_payload(std::string_view text);

// Connects, greets, and gathers text messages for `seconds` (0: none, the
// connection is closed right after the greeting), or until `stop_after`
// payload texts (0: no limit), or until the server closes. Errors:
// "bad url: …", "connect: …", "hello: …", "read: …" (what was gathered is
// dropped).
Result<ListenReport> listen_blocking(const std::string& origin, const std::string& token, std::uint64_t seconds,
                                     std::size_t stop_after, const std::optional<std::string>& format,
                                     const zelk::ws::Options& options = {});

}  // namespace zelk::live_ws
