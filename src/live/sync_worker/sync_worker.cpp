/*
 * Runs the live-sync loop of one checkout. Each round pushes buffered events, retries queued
 * requests and pulls teammates' functions, and some rounds add a heartbeat. Events that cannot be
 * delivered move to the outbox, which the next step of the same round already goes through. Pulled
 * functions are either spliced into the files or held back when the local copy is being edited,
 * with a conflict recorded where the texts differ. Token, address, repository and user are read
 * once at creation, so later configuration changes do not reach a running worker.
 */
#include "live/sync_worker/sync_worker.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "cloud/cloud_request/cloud_request.hpp"
#include "cloud/live_sync/live_sync.hpp"
#include "code/parser/symbol_text.hpp"
#include "config/config.hpp"
#include "live/buffer/buffer.hpp"
#include "live/event_context/event_context.hpp"
#include "live/function_sync/function_sync.hpp"
#include "live/live_conflicts/live_conflicts.hpp"
#include "signed/outbox/outbox.hpp"
#include "zelk/fs.hpp"
#include "zelk/text.hpp"

namespace zelk::sync_worker {

namespace {

namespace stdfs = std::filesystem;

constexpr std::string_view kCyan = "\x1b[36m";
constexpr std::string_view kYellow = "\x1b[33m";

std::string plural(std::size_t n) { return n == 1 ? "" : "s"; }

std::string text_of(const Json& row, const char* key) {
  auto it = row.find(key);
  return it != row.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A count the heartbeat answer gives: a non-negative integer above 0.
std::uint64_t count_of(const Json& answer, const char* key) {
  auto it = answer.find(key);
  if (it == answer.end() || !it->is_number_integer()) return 0;
  // Non-negative integers parsed from JSON are held as unsigned and leave here. The signed path
  // below turns a value such as -3 into 0, where a plain cast would give a huge count.
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  const auto v = it->get<std::int64_t>();
  return v > 0 ? static_cast<std::uint64_t>(v) : 0;
}

// Marker files are rewritten or removed by later passes, so durable writes are not asked for.
fs::WriteOptions marker_write() {
  fs::WriteOptions o;
  o.durable = false;
  return o;
}

// Markers are advisory: write and remove errors are ignored.
void write_marker(const stdfs::path& path, std::uint64_t count) {
  // A marker is a notice; the next pass writes it again.
  (void)fs::write_bytes(path, std::to_string(count), marker_write());
}
// One already gone is what was wanted.
void remove_marker(const stdfs::path& path) { (void)fs::remove_file(path); }

}  // namespace

// One attempt gives 5000 ms, three give 5000 shifted by 2, which is 20000 ms. Capping the shift at
// 6 keeps a large attempt count from overflowing: seven or more give 320000, which the outer limit
// cuts to 300000. Zero attempts are treated like one.
std::uint64_t backoff_ms(std::uint32_t attempts) {
  const std::uint32_t shift = attempts == 0 ? 0 : std::min<std::uint32_t>(attempts - 1, 6);
  return std::min<std::uint64_t>(5000ull << shift, 300000);
}

std::optional<LiveSyncWorker> LiveSyncWorker::create(repo::Context ctx, Running running, std::ostream& out, bool colour) {
  const config::ZelkConfig cfg = config::ConfigDerudur::load(ctx);
  auto token = cloud_endpoint::token(ctx, cfg.cloud_api_token);
  if (!token) return std::nullopt;
  // The context is moved into the worker here, so everything after this line must read w.ctx_ and
  // not the parameter.
  LiveSyncWorker w(std::move(ctx), std::move(running), out, colour);
  w.token_ = *token;
  w.base_ = cloud_endpoint::origin_or(w.ctx_, cfg.cloud_url, cloud_endpoint::kPublicApiOrigin);
  w.repo_ = event_context::repo_name(w.ctx_);
  w.user_ = event_context::git_user(w.ctx_);
  w.client_ = cloud_endpoint::cloud_http_client(cfg, w.ctx_);
  return w;
}

// The reset code follows the text, so a colour does not run on into the rest of the line.
std::string LiveSyncWorker::paint(std::string_view code, std::string_view text) const {
  return colour_ ? fmt::format("{}{}\x1b[0m", code, text) : std::string(text);
}

std::uint64_t LiveSyncWorker::now_ms() const { return event_context::now_ms(ctx_); }

Result<http::Response> LiveSyncWorker::post(std::string_view path, const Json& body) const {
  http::Request req;
  req.method = "POST";
  req.url = base_ + std::string(path);
  req.headers.push_back({"Authorization", "Bearer " + token_, true});
  req.headers.push_back({"Content-Type", "application/json"});
  req.body = json::dump(body);
  // No cancel flag is attached, so clearing the running flag does not cut a request short. The
  // final push in run_loop depends on this, since the flag is already cleared by then.
  req.cancel = nullptr;
  return client_.send(std::move(req));
}

// Companions start before the move below, while base_ and token_ still hold their values. They
// receive references to those members, so one that needs the strings after returning must copy
// them. The worker then lives inside its thread's closure, and the object this was called on must
// not be used again.
std::thread LiveSyncWorker::start(Companions companions) && {
  companions_ = std::move(companions);
  if (companions_.start_live_ws) companions_.start_live_ws(base_, token_, running_);
  if (companions_.crdt_enabled && companions_.start_crdt) companions_.start_crdt(running_);
  return std::thread([w = std::move(*this)]() mutable { w.run_loop(); });
}

void LiveSyncWorker::run_loop() {
  std::uint64_t counter = 0;
  while (running_->load()) {
    // Five seconds, watching the flag so a stop is noticed at once.
    for (int slice = 0; slice < 50 && running_->load(); ++slice) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Stopping during the wait skips the full round, so no pull rewrites files during shutdown;
    // only the two sending steps after the loop still run.
    if (!running_->load()) break;
    round(counter);
  }
  push_buffered_events();
  drain_outbox();
}

void LiveSyncWorker::round(std::uint64_t& counter) {
  // Pushing comes before the outbox pass so that a batch queued by a failed push can be offered
  // again within the same round.
  push_buffered_events();
  drain_outbox();
  pull_step();
  counter += 5;
  // The counter gains 5 per round, so starting from 0 it reaches 30 on the sixth round, about
  // every 30 seconds plus the time the requests take.
  if (counter >= 30) {
    heartbeat();
    counter = 0;
  }
}

void LiveSyncWorker::push_buffered_events() {
  // Ignored: events not delivered stay aside and go first next round.
  (void)buffer::drain(ctx_.cwd, [this](const std::vector<live_events::LiveEvent>& events) { return sync_events(events); });
}

// Turns the events into one request and reports whether the buffer may let go of them. A 2xx or
// 4xx answer returns true, the latter because resending a refused batch would be refused again.
// Any other status, or no answer, puts the whole body in the outbox and returns the result of
// that, so a failed enqueue leaves the events set aside for the next round.
bool LiveSyncWorker::sync_events(const std::vector<live_events::LiveEvent>& events) {
  const auto intent = live_events::latest_intent(ctx_);
  Json list = Json::array();
  for (const auto& e : events) {
    Json changes = Json::array();
    for (const auto& c : e.changes) {
      Json j = Json::object();
      j["name"] = c.name;
      j["kind"] = c.kind;
      j["change_type"] = std::string(live_events::change_type_name(c.change_type));
      j["old_hash"] = c.old_hash ? Json(*c.old_hash) : Json(nullptr);
      j["new_hash"] = c.new_hash ? Json(*c.new_hash) : Json(nullptr);
      j["dependencies"] = c.dependencies;
      // The change's own rationale wins, then the latest intent, then null. The intent is read
      // once before the loop, so all changes of a batch share the same fallback.
      j["rationale"] = c.rationale ? Json(*c.rationale) : intent ? Json(*intent) : Json(nullptr);
      j["summary"] = c.summary ? Json(*c.summary) : Json(nullptr);
      changes.push_back(std::move(j));
    }
    Json ev = Json::object();
    ev["event_id"] = e.event_id;
    ev["branch"] = e.branch;
    ev["file_path"] = e.file_path;
    ev["changes"] = std::move(changes);
    list.push_back(std::move(ev));
  }
  Json body = Json::object();
  body["repo_full_name"] = repo_;
  body["events"] = std::move(list);
  auto queue = [&] { return static_cast<bool>(outbox::enqueue(ctx_.cwd, outbox::OutboxKind::event, body, now_ms())); };
  auto response = post("/api/v1/live/events", body);
  if (!response) {
    *out_ << fmt::format("  {} Cloud unreachable ({}), queued to outbox\n", paint(kYellow, "⚠"), response.error().message);
    return queue();
  }
  const long s = response->status;
  if (s >= 200 && s <= 299) {
    *out_ << fmt::format("  {} Synced {} events to Zelk Cloud\n", paint(kCyan, "☁"), events.size());
    return true;
  }
  if (s >= 400 && s <= 499) {
    *out_ << fmt::format("  {} Cloud rejected events ({}), dropping (4xx poison)\n", paint(kYellow, "⚠"),
                         cloud_request::status_line(s));
    return true;
  }
  *out_ << fmt::format("  {} Cloud sync failed ({}), queued to outbox\n", paint(kYellow, "⚠"), cloud_request::status_line(s));
  return queue();
}

void LiveSyncWorker::drain_outbox() {
  for (const auto& loaded : outbox::list(ctx_.cwd)) {
    const auto& e = loaded.entry;
    // An entry never tried, or without a recorded time, is sent at once. Otherwise the wait
    // follows its attempt count: with two attempts it is skipped until 10000 ms have passed. If
    // the clock moved backwards the elapsed time counts as 0, which avoids an unsigned wrap that
    // would end the wait early.
    if (e.attempts != 0 && e.last_attempt_ms != 0) {
      const outbox::Millis now = now_ms();
      const outbox::Millis since = now > e.last_attempt_ms ? now - e.last_attempt_ms : 0;
      if (since < backoff_ms(e.attempts)) continue;
    }
    // Kinds without a route here (zone, resolve, pr_comment) wait for their own senders.
    auto kind = outbox::kind_from_name(e.kind);
    auto route = kind ? outbox::route_of(*kind) : std::nullopt;
    // A name that maps to no kind is passed over as well, and its entry stays in the outbox with
    // no attempt counted.
    if (!route) continue;
    auto response = post(*route, e.body);
    // Failures of the outbox operations are ignored: the entry is offered
    // again by the next pass.
    if (response && response->status >= 200 && response->status <= 299) {
      (void)outbox::ack(loaded.path);  // an entry not removed is sent again; the service takes repeats
    } else if (response && response->status >= 400 && response->status <= 499) {
      (void)outbox::ack(loaded.path);  // an entry not removed is sent again; the service takes repeats
      *out_ << fmt::format("  {} Outbox entry rejected ({}), dropped\n", paint(kYellow, "⚠"),
                           cloud_request::status_line(response->status));
    } else {
      (void)outbox::bump_attempt(loaded.path, now_ms());  // an attempt not counted is retried all the same
    }
  }
}

void LiveSyncWorker::pull_step() {
  auto reply = function_sync::pull_function_bodies(ctx_, false);
  if (!reply || !reply->is_object()) return;
  auto fns = reply->find("functions");
  if (fns == reply->end() || !fns->is_array() || fns->empty()) return;
  // The old hashes must be loaded before the new ones are recorded below; they are the base a
  // conflict names, and afterwards the stored value would be the teammate's version.
  const auto before = function_sync::load_parent_hashes(ctx_.cwd);
  std::map<std::string, std::string> pulled;
  for (const auto& row : *fns) {
    if (!row.is_object()) continue;
    auto f = row.find("file_path");
    auto n = row.find("function_name");
    auto h = row.find("content_hash");
    // Keys join path and function name, as in "src/a.cpp::parse"; the conflict lookup further down
    // builds the same form. A row missing any of the three strings records no hash.
    if (f != row.end() && f->is_string() && n != row.end() && n->is_string() && h != row.end() && h->is_string())
      pulled[f->get<std::string>() + "::" + n->get<std::string>()] = h->get<std::string>();
  }
  function_sync::record_parent_hashes(ctx_.cwd, pulled);

  const std::uint64_t now_secs = now_ms() / 1000;
  std::vector<Json> apply;
  std::size_t held = 0;
  for (const auto& row : *fns) {
    if (!row.is_object()) continue;
    const std::string file = text_of(row, "file_path");
    const std::string name = text_of(row, "function_name");
    const std::string by = text_of(row, "pushed_by");
    if (by == user_) continue;  // this checkout's own push
    // A function not being edited here is collected for splicing. One that is dirty is held back,
    // so that a pull does not overwrite work in progress.
    if (!buffer::is_dirty(ctx_.cwd, file, name, now_secs)) {
      apply.push_back(row);
      continue;
    }
    ++held;
    auto pulled = function_sync::pulled_body(ctx_, row);
    auto path = function_sync::contain_sync_path(ctx_.cwd, file);
    // Each failure from here on gives up only the conflict notice for this row; the function stays
    // held and the next row is still handled.
    if (!pulled || !path) continue;
    auto text = fs::read_file(*path);
    if (!text) continue;
    auto local = function_sync::function_text(*text, name);
    // Texts that differ only in surrounding blanks are no conflict.
    if (!local || text::trim(*local) == text::trim(*pulled)) continue;
    std::string base;
    // Without an earlier hash for this function, the incoming row's own hash stands in as the
    // base.
    if (auto it = before.find(file + "::" + name); it != before.end()) base = it->second;
    else base = text_of(row, "content_hash");
    // The held-back edit stays either way; the row is a notice.
    (void)live_conflicts::record_conflict(
        ctx_, {file, name, base, *local, *pulled, event_context::git_user(ctx_), by});  // a row already open is enough
  }
  const stdfs::path live = repo::Layout(ctx_.cwd).live();
  if (!apply.empty()) {
    // The marker is written before the first splice, so that the tracker can tell these writes
    // from a user's edits.
    const stdfs::path marker = live / "pull_in_progress";
    (void)fs::write_bytes(marker, "1", marker_write());  // ignored: the marker only quiets the tracker
    auto applied = function_sync::apply_pulled_functions(ctx_, apply, companions_.crdt_enabled);
    // The tracker's watcher sees the writes' events a moment later; the
    // marker stays until they have passed.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    remove_marker(marker);
    if (applied.applied != 0) {
      *out_ << fmt::format("  {} Auto-synced {} function{} from teammates\n", paint(kCyan, "🔄"), applied.applied,
                           plural(applied.applied));
    }
    for (const auto& c : applied.conflicts) *out_ << fmt::format("  {} Conflict: {}\n", paint(kYellow, "⚠"), c);
  }
  if (held > 0) {
    (void)fs::create_directories(live);  // a failure shows when a file in it is written
    write_marker(live / "sync_pending", held);
    *out_ << fmt::format("  {} {} function{} queued (locally modified) — run `zelk pull` to resolve\n",
                         paint(kYellow, "⏳"), held, plural(held));
  }
}

void LiveSyncWorker::heartbeat() {
  Json body = Json::object();
  body["repo_full_name"] = repo_;
  body["branch"] = event_context::current_branch(ctx_);
  auto response = post("/api/v1/live/heartbeat", body);
  // A failed heartbeat leaves the markers as they were, so the last known counts stay visible
  // until one succeeds.
  if (!response || response->status < 200 || response->status > 299) {
    *out_ << fmt::format("  {} Heartbeat failed, will retry\n", paint(kYellow, "⚠"));
    return;
  }
  auto answer = json::parse(response->body);
  if (!answer || !answer->is_object()) return;
  const stdfs::path live = repo::Layout(ctx_.cwd).live();
  (void)fs::create_directories(live);  // a failure shows when a file in it is written
  struct Marker {
    const char* key;
    const char* file;
  };
  // The three counts get the same treatment: each pairs a key of the answer with a file name, and
  // the two differ for pending_impacts, which is stored as impacts_pending.
  for (const Marker m : {Marker{"pending_impacts", "impacts_pending"}, Marker{"unread_messages", "unread_messages"},
                         Marker{"sync_pending", "sync_pending"}}) {
    const std::uint64_t n = count_of(*answer, m.key);
    // A missing or unusable count also arrives here as 0, so a marker disappears as soon as an
    // answer no longer reports a positive number.
    if (n == 0) {
      remove_marker(live / m.file);
      continue;
    }
    write_marker(live / m.file, n);
    // The callback runs on the worker's thread, so a slow one delays the following rounds. It is
    // called at each heartbeat that reports unread messages, even if the count has not changed.
    if (std::string_view(m.key) == "unread_messages" && companions_.on_unread_messages)
      companions_.on_unread_messages(n, repo_);
  }
}

}  // namespace zelk::sync_worker
