#pragma once
// The live-sync worker: while `zelk live start` runs it pushes the live
// events the tracker buffered, retries the outbox with back-off, pulls
// teammates' function bodies and splices those not being edited here, and
// every sixth round sends a heartbeat whose counts become marker files under
// `.zelk/live/`. Everything goes to one sync target with blocking requests;
// nothing in a round stops the loop.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "cloud/cloud_endpoint/cloud_endpoint.hpp"
#include "live/live_events/live_events.hpp"
#include "zelk/error.hpp"
#include "zelk/http.hpp"
#include "zelk/repo.hpp"

namespace zelk::sync_worker {

using Running = std::shared_ptr<std::atomic<bool>>;

// What the worker starts or calls beside itself, given by the program: the
// live WebSocket thread, the CRDT threads, and the auto-responder for unread
// team messages. Unset members are skipped.
struct Companions {
  std::function<void(const std::string& base, const std::string& token, Running running)> start_live_ws;
  bool crdt_enabled = false;
  std::function<void(Running running)> start_crdt;
  std::function<void(std::uint64_t unread, const std::string& repo)> on_unread_messages;
};

// The back-off of an outbox entry after `attempts` failures: 5 s doubled per
// further failure, at most 300 s.
std::uint64_t backoff_ms(std::uint32_t attempts);

class LiveSyncWorker {
 public:
  // A worker when a token is configured; none otherwise. Output lines go to
  // `out`, coloured when `colour`.
  static std::optional<LiveSyncWorker> create(repo::Context context, Running running, std::ostream& out, bool colour);

  // Starts the companions and the worker's own thread, which runs run_loop.
  std::thread start(Companions companions) &&;
  // The companions a round calls, without starting any thread.
  void use(Companions companions) { companions_ = std::move(companions); }

  // Rounds every five seconds until the running flag clears, then one last
  // events push and outbox pass.
  void run_loop();
  // One round; `heartbeat_counter` grows by 5 and the heartbeat goes out at 30.
  void round(std::uint64_t& heartbeat_counter);

  // The events set aside in `.zelk/live/`, pushed; the file goes once they
  // were delivered, refused or queued.
  void push_buffered_events();
  // One events push; true when the events were delivered, refused (4xx) or
  // queued, so they need not be sent again.
  bool sync_events(const std::vector<live_events::LiveEvent>& events);
  void drain_outbox();
  void pull_step();
  void heartbeat();

  const std::string& base() const { return base_; }

 private:
  LiveSyncWorker(repo::Context context, Running running, std::ostream& out, bool colour)
      : ctx_(std::move(context)), running_(std::move(running)), out_(&out), colour_(colour) {}
  Result<http::Response> post(std::string_view path, const Json& body) const;
  std::string paint(std::string_view code, std::string_view text) const;
  std::uint64_t now_ms() const;

  repo::Context ctx_;
  Running running_;
  std::ostream* out_;
  bool colour_ = false;
  std::string base_;
  std::string token_;
  std::string repo_;
  std::string user_;
  cloud_endpoint::CloudClient client_;
  Companions companions_;
};

// The session beat: POST {repo_full_name, session_id, agent, branch} to
// /api/v1/live/sessions/beat of the stored address (ZELK_CLOUD_URL is not
// read) with the stored token, else ZELK_CLOUD_TOKEN. Errors: "No cloud
// token configured", "Cloud unreachable: {}", "Cloud returned {}".
Result<void> beat_session(const repo::Context& context, std::string_view session_id, std::string_view agent);

// The session id a beat names: `session` trimmed, else the `session_id` of
// the hook document on standard input, trimmed; none when empty.
std::optional<std::string> beat_session_id(const std::optional<std::string>& session, std::string_view stdin_text);

}  // namespace zelk::sync_worker
