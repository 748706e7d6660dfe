// The privacy dial and the exchange of events with the team relay.

#include <algorithm>
#include <unordered_set>

#include <fmt/format.h>

#include "awareness/radar/radar.hpp"
#include "cloud/cloud_endpoint/cloud_endpoint.hpp"
#include "cloud/live_sync/live_sync.hpp"
#include "config/config.hpp"
#include "session/worktree_paths/worktree_paths.hpp"
#include "zelk/fs.hpp"
#include "zelk/http.hpp"
#include "zelk/json_record.hpp"

namespace zelk::radar {

namespace {

// Trims the listed whitespace from both ends and lowers ASCII letters only, leaving other bytes as
// they are. For "  Off " b is 2 and the last kept index is 4, so 4 - 2 + 1 = 3 characters survive
// and the result is "off". Text with nothing but whitespace gives an empty string.
std::string lower_trimmed(std::string_view s) {
  const auto b = s.find_first_not_of(" \t\r\n\f\v");
  if (b == std::string_view::npos) return {};
  std::string out(s.substr(b, s.find_last_not_of(" \t\r\n\f\v") - b + 1));
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Resolves symlinks and relative parts so that two spellings of one file compare equal. A file
// that doesn't exist gives nullopt, which load_policy_at reads as "there is no such dial".
std::optional<stdfs::path> canonical_file(const stdfs::path& path) {
  std::error_code ec;
  if (!stdfs::exists(path, ec)) return std::nullopt;
  auto c = stdfs::canonical(path, ec);
  if (ec) return std::nullopt;
  return c;
}

// A linked checkout's root from its name: the checkout whose folder carries
// the name, found through the common git directory's worktree records.
std::optional<stdfs::path> checkout_root_named(const repo::Context& ctx, std::string_view name) {
  auto main_root = worktree_paths::repo_root_from(ctx.cwd);
  if (!main_root) return std::nullopt;
  std::error_code ec;
  // With the error code passed in, a repository that has no worktrees folder yields an empty
  // range, so the loop is skipped and the result is nullopt.
  for (const auto& entry : stdfs::directory_iterator(*main_root / ".git" / "worktrees", ec)) {
    auto text = fs::read_file(entry.path() / "gitdir", {.max_bytes = 1 << 16});
    if (!text) continue;
    std::string line = *text;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    // The gitdir record holds the path of the linked checkout's own .git file, so the parent of
    // that path is the checkout root. A record of /work/feature-x/.git gives /work/feature-x,
    // which matches the name "feature-x".
    stdfs::path dotgit(line);
    // A relative record is resolved against the folder that holds it, not the process's working
    // directory.
    if (dotgit.is_relative()) dotgit = entry.path() / dotgit;
    const stdfs::path root = worktree_paths::normalize(dotgit).parent_path();
    if (root.filename() == name) return root;
  }
  return std::nullopt;
}

// Indexed by the numeric value of Share, so the order here and in kShareDescriptions must follow
// the enum. The names must also stay readable by parse_share, because save_policy writes them to
// disk.
constexpr std::string_view kSharePolicyNames[] = {"off", "intent-only", "symbols", "diffs"};
constexpr std::string_view kShareDescriptions[] = {
    "fully dark — nothing is broadcast and peers' events are not pulled",
    "shares only the why (kind + intent); paths, symbols, impact stripped",
    "shares intent + impacted files/symbols — metadata, never code bytes",
    "shares metadata AND allows Live function-body (code) sync"};

stdfs::path state_path(const repo::Context& ctx) { return awareness_dir(ctx) / "sync_state.json"; }
stdfs::path remote_path(const repo::Context& ctx) { return awareness_dir(ctx) / "remote.jsonl"; }
// Held for a whole push or pull pass: a second pass finds it taken and does
// nothing, so no event goes out twice and no cursor or cache is undone.
stdfs::path pass_lock_path(const repo::Context& ctx) { return awareness_dir(ctx) / ".sync.lock"; }

// One field table serves both load_state and save_state, so the names and number types written are
// the ones read back. Renaming a field here makes values already on disk unreadable under the new
// name.
const json::Record<SyncState>& state_record() {
  static const json::Record<SyncState> record{
      {.type_name = "struct SyncState"},
      {json::field("last_pushed_ts", &SyncState::last_pushed_ts, json::as_u64),
       json::field("last_push_attempt_ms", &SyncState::last_push_attempt_ms, json::as_u64),
       json::field("pull_cursor", &SyncState::pull_cursor, json::as_i64),
       json::field("last_pull_attempt_ms", &SyncState::last_pull_attempt_ms, json::as_u64)}};
  return record;
}

void stable_sort_by_ts(std::vector<Event>& events) {
  std::stable_sort(events.begin(), events.end(), [](const Event& a, const Event& b) { return a.ts < b.ts; });
}

struct Creds {
  std::string origin;
  std::string token;
  config::ZelkConfig config;
};

// An absent or empty origin counts as not connected. The loaded config is returned with the origin
// and token because relay_call builds its HTTP client from it.
Result<Creds> cloud_creds(const repo::Context& ctx) {
  Creds c;
  c.config = config::ConfigDerudur::load(ctx);
  auto origin = cloud_endpoint::origin(ctx, c.config.cloud_url);
  if (!origin || origin->empty()) return fail("not connected");
  auto token = cloud_endpoint::token(ctx, c.config.cloud_api_token);
  if (!token) return fail("no cloud token");
  c.origin = *origin;
  c.token = *token;
  return c;
}

// Looks up credentials afresh for each request and turns missing credentials, a transport error or
// a status outside 200 to 299 into a failure. Callers can therefore treat a returned response as a
// success and go straight to its body.
Result<http::Response> relay_call(const repo::Context& ctx, std::string method, const std::string& path,
                                  std::optional<std::string> body) {
  auto creds = cloud_creds(ctx);
  if (!creds) return std::unexpected(std::move(creds.error()));
  auto client = cloud_endpoint::cloud_http_client(creds->config, ctx);
  client.timeout = std::chrono::milliseconds(5000);
  http::Request req;
  req.method = std::move(method);
  req.url = creds->origin + path;
  req.headers.push_back({"Authorization", "Bearer " + creds->token, true});
  if (body) {
    req.headers.push_back({"Content-Type", "application/json"});
    req.body = std::move(body);
  }
  req.timeout = client.timeout;
  req.connect_timeout = client.timeout;
  auto response = client.send(std::move(req));
  if (!response) return fail("network: " + response.error().message);
  if (response->status < 200 || response->status > 299) return fail(fmt::format("HTTP {}", response->status));
  return response;
}

class CloudRelay final : public Relay {
 public:
  // Starts from the caller's cursor, so a reply that has none leaves the position unchanged. A
  // body that is not JSON is an error, while valid JSON that is not an object counts as an empty
  // pull. Events that read_event can't read are skipped one by one, without losing the rest of the
  // batch.
  Result<Pulled> pull(const repo::Context& ctx, std::int64_t since) override {
    const std::string path = fmt::format("/api/v2/awareness/pull?repo={}&since={}",
                                         http::percent_encode_unreserved(relay_repo_name(ctx)), since);
    auto response = relay_call(ctx, "GET", path, std::nullopt);
    if (!response) return std::unexpected(std::move(response.error()));
    auto body = json::parse(response->body);
    if (!body) return fail("parse: " + body.error().message);
    Pulled out;
    out.cursor = since;
    if (!body->is_object()) return out;
    if (auto it = body->find("cursor"); it != body->end()) {
      // A number with a fraction, such as 12.5, is not taken as a cursor; the value passed in
      // stays.
      if (auto c = json::int64_of(*it); c && (it->is_number_integer() || it->is_number_unsigned())) out.cursor = *c;
    }
    if (auto it = body->find("events"); it != body->end() && it->is_array()) {
      for (const auto& item : *it)
        if (auto e = read_event(item)) out.events.push_back(std::move(*e));
    }
    return out;
  }

  Result<void> push(const repo::Context& ctx, const std::vector<Event>& events) override {
    Json body = Json::object();
    body["repo"] = relay_repo_name(ctx);
    Json list = Json::array();
    for (const auto& e : events) list.push_back(event_to_json(e));
    body["events"] = std::move(list);
    auto response = relay_call(ctx, "POST", "/api/v2/awareness/push", json::dump(body));
    if (!response) return std::unexpected(std::move(response.error()));
    return {};
  }
};

// The level an event leaves under: the pusher's, tightened by the dial of the
// checkout that emitted it.
Share level_for(const repo::Context& ctx, const Event& event, Share pusher) {
  std::optional<stdfs::path> root;
  if (event.worktree) root = checkout_root_named(ctx, *event.worktree);
  else root = worktree_paths::repo_root_from(ctx.cwd);
  if (!root) return pusher;
  return std::min(pusher, load_policy_at(ctx, *root));
}

}  // namespace

// ---- the dial ----------------------------------------------------------------

std::string_view share_name(Share level) { return kSharePolicyNames[static_cast<std::size_t>(level)]; }
std::string_view share_description(Share level) { return kShareDescriptions[static_cast<std::size_t>(level)]; }

// Accepts several spellings for each level, after trimming and lowering, so " Intent_Only " gives
// IntentOnly. An unknown word gives nullopt rather than a default, leaving the fallback to the
// caller.
std::optional<Share> parse_share(std::string_view word) {
  struct W {
    std::string_view word;
    Share level;
  };
  static constexpr W kWords[] = {
      {"off", Share::Off},         {"none", Share::Off},          {"dark", Share::Off},
      {"intent-only", Share::IntentOnly}, {"intent", Share::IntentOnly}, {"intentonly", Share::IntentOnly},
      {"intent_only", Share::IntentOnly}, {"symbols", Share::Symbols},  {"symbol", Share::Symbols},
      {"default", Share::Symbols}, {"diffs", Share::Diffs},       {"diff", Share::Diffs},
      {"code", Share::Diffs},      {"all", Share::Diffs}};
  const std::string w = lower_trimmed(word);
  for (const auto& entry : kWords)
    if (entry.word == w) return entry.level;
  return std::nullopt;
}

// Gives nullopt for a dial that sets nothing: no readable file, no JSON object, no share value, or
// a word parse_share doesn't know. load_policy_at decides what that means for each of its two
// files.
std::optional<Share> read_dial(const stdfs::path& path) {
  auto text = fs::read_file(path, {.max_bytes = 1 << 16});
  if (!text) return std::nullopt;
  auto node = json::parse_node(*text);
  if (!node || node->kind != json::Node::Kind::Object) return std::nullopt;
  struct Dial {
    std::optional<std::string> share;
  };
  static const json::Record<Dial> record{{.type_name = "struct PrivacyFile"},
                                         {json::nullable("share", &Dial::share, json::as_text)}};
  auto dial = record.read(*node);
  if (!dial || !dial->share) return std::nullopt;
  return parse_share(*dial->share);
}

stdfs::path shared_dial_path(const repo::Context& ctx) { return worktree_paths::shared_zelk_path(ctx.cwd) / "privacy.json"; }

// Combines the dial shared by the checkouts with the one in the given checkout. The local dial can
// only tighten: shared Symbols with local Off gives Off, but shared Symbols with local Diffs stays
// Symbols. Without a shared setting the starting point is Symbols.
Share load_policy_at(const repo::Context& ctx, const stdfs::path& checkout_dir) {
  const stdfs::path shared = shared_dial_path(ctx);
  const Share a = read_dial(shared).value_or(Share::Symbols);
  const stdfs::path root = worktree_paths::checkout_root_from(ctx.cwd, checkout_dir).value_or(checkout_dir);
  const stdfs::path local = root / ".zelk" / "privacy.json";
  const auto cs = canonical_file(shared);
  const auto cl = canonical_file(local);
  // In some checkouts both paths lead to the same file, directly or through a symlink. Comparing
  // the canonical paths avoids treating that one file as a second, separate dial.
  if (!cl || (cs && *cs == *cl)) return a;
  if (auto b = read_dial(local); b && *b < a) return *b;
  return a;
}

Share load_policy(const repo::Context& ctx) { return load_policy_at(ctx, ctx.cwd); }

// Writes the shared dial only. A checkout whose own dial is tighter keeps its tighter level after
// this call. The doubled braces in the format string come out as single ones.
Result<void> save_policy(const repo::Context& ctx, Share level) {
  const std::string text = fmt::format("{{\n  \"share\": \"{}\"\n}}", share_name(level));
  auto written = fs::write_bytes(shared_dial_path(ctx), text);
  if (!written) return std::unexpected(std::move(written.error()));
  return {};
}

// Off yields nullopt, which push_pending takes as "leave this event out". Symbols and Diffs return
// the event unchanged; only IntentOnly builds a reduced copy, and the event in the local log is
// not altered.
std::optional<Event> outbound_view(const repo::Context& ctx, const Event& event, Share level) {
  if (level == Share::Off) return std::nullopt;
  if (level != Share::IntentOnly) return event;
  Event copy = event;
  copy.file.reset();
  copy.symbol.reset();
  copy.impact.reset();
  // The old signature was made for the full event, so it is dropped with its key id and the
  // reduced copy is signed anew. If no identity loads, the copy goes out with neither.
  copy.key_id.reset();
  copy.sig.reset();
  if (auto key = load_identity(ctx)) sign_event(copy, *key);
  return copy;
}

// ---- state and cache -----------------------------------------------------------

SyncState load_state(const repo::Context& ctx) {
  auto text = fs::read_file(state_path(ctx), {.max_bytes = 1 << 16});
  if (!text) return {};
  auto node = json::parse_node(*text);
  if (!node || node->kind != json::Node::Kind::Object) return {};
  auto state = state_record().read(*node);
  return state ? *state : SyncState{};
}

// Best effort: the write result is dropped and durability is turned off, so a pass doesn't fail
// because its bookkeeping could not be stored.
void save_state(const repo::Context& ctx, const SyncState& state) {
  fs::WriteOptions options;
  options.durable = false;
  [[maybe_unused]] auto written = fs::write_bytes(state_path(ctx), json::dump(state_record().write(state)), options);
}

// Blank lines and lines that don't parse are skipped, so one damaged line doesn't hide the other
// cached events.
std::vector<Event> read_remote(const repo::Context& ctx) {
  std::vector<Event> out;
  auto lines = fs::read_lines(remote_path(ctx));
  if (!lines) return out;
  for (const auto& line : *lines) {
    const auto b = line.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) continue;
    if (auto e = parse_event_line(std::string_view(line).substr(b))) out.push_back(std::move(*e));
  }
  return out;
}

// Local events come first, followed by cached remote ones whose id is not in the local log; where
// both hold an id, the local copy wins. The result is not sorted by time across the two groups.
std::vector<Event> merged_events(const repo::Context& ctx) {
  std::vector<Event> out = read_all(ctx);
  std::unordered_set<std::string> ids;
  for (const auto& e : out) ids.insert(e.id);
  for (auto& e : read_remote(ctx))
    if (!ids.contains(e.id)) out.push_back(std::move(e));
  return out;
}

std::string relay_repo_name(const repo::Context& ctx) { return live_sync::repo_name(ctx); }

Relay& cloud_relay() {
  static CloudRelay relay;
  return relay;
}

// ---- push and pull ----------------------------------------------------------------

Result<std::size_t> push_pending(const repo::Context& ctx, bool force, Relay& relay) {
  const Share level = load_policy(ctx);
  if (level == Share::Off) return 0;
  auto pass = fs::FileLock::try_acquire(pass_lock_path(ctx));
  if (!pass || !*pass) return 0;
  // State is loaded after the lock is taken, so it includes whatever the previous pass saved.
  // Loading it earlier could write back stale timestamps or an old cursor.
  SyncState state = load_state(ctx);
  const std::uint64_t now = now_ms(ctx);
  if (!force && age_ms(now, state.last_push_attempt_ms) < kPushEveryMs) return 0;
  // The attempt is recorded before the network call, so a failing relay is also held to the
  // interval and not retried on each call.
  state.last_push_attempt_ms = now;
  save_state(ctx, state);

  std::vector<Event> out;
  for (const auto& e : read_all(ctx)) {
    if (e.ts <= state.last_pushed_ts) continue;
    if (auto view = outbound_view(ctx, e, level_for(ctx, e, level))) out.push_back(std::move(*view));
  }
  if (out.empty()) return 0;
  // Sorting must come before the next two steps: the cap erases from the front to drop the oldest
  // events, and out.back() must be the newest. With kPushCap + 3 events, the first 3 are erased.
  stable_sort_by_ts(out);
  if (out.size() > kPushCap) out.erase(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(out.size() - kPushCap));
  if (auto pushed = relay.push(ctx, out); !pushed) return std::unexpected(std::move(pushed.error()));
  // Reached only after a successful push, so a failed batch stays pending. With last_pushed_ts at
  // 100 and events at 90, 120 and 110, the first is skipped, 110 and 120 are sent, and the mark
  // becomes 120.
  state.last_pushed_ts = std::max(state.last_pushed_ts, out.back().ts);
  save_state(ctx, state);
  return out.size();
}

// Fetches peers' events after the stored cursor, merges the new ones into the remote cache and
// returns how many were new. It shares its lock with push_pending, because both rewrite the same
// state file.
Result<std::size_t> pull_remote(const repo::Context& ctx, bool force, Relay& relay) {
  if (load_policy(ctx) == Share::Off) return 0;
  auto pass = fs::FileLock::try_acquire(pass_lock_path(ctx));
  if (!pass || !*pass) return 0;
  SyncState state = load_state(ctx);
  const std::uint64_t now = now_ms(ctx);
  if (!force && age_ms(now, state.last_pull_attempt_ms) < kPullEveryMs) return 0;
  state.last_pull_attempt_ms = now;
  save_state(ctx, state);

  auto pulled = relay.pull(ctx, state.pull_cursor);
  if (!pulled) return std::unexpected(std::move(pulled.error()));
  std::size_t added = 0;
  if (!pulled->events.empty()) {
    std::vector<Event> cache = read_remote(ctx);
    std::unordered_set<std::string> known;
    for (const auto& e : cache) known.insert(e.id);
    // Ids from the local log count as known too, so this repository's own events coming back from
    // the relay are neither cached nor counted.
    for (const auto& e : read_all(ctx)) known.insert(e.id);
    for (auto& e : pulled->events) {
      // The signature check comes before the id is recorded. Otherwise a copy that fails it would
      // claim the id and block a valid copy later in the batch. The insert below also filters
      // repeats within one batch.
      if (e.sig && !verify_event(e)) continue;
      if (!known.insert(e.id).second) continue;
      cache.push_back(std::move(e));
      ++added;
    }
    if (added > 0) {
      // Sorted first so that trimming to kLogCap removes the oldest entries. The whole cache file
      // is then rewritten from the merged list.
      stable_sort_by_ts(cache);
      if (cache.size() > kLogCap)
        cache.erase(cache.begin(), cache.begin() + static_cast<std::ptrdiff_t>(cache.size() - kLogCap));
      std::string text;
      for (const auto& e : cache) text += event_line(e) + "\n";
      [[maybe_unused]] auto written = fs::write_bytes(remote_path(ctx), text);
    }
  }
  // Runs even when no events arrived, so an empty reply can still move the position forward. The
  // maximum keeps it from going back: a stored 40 and a reply of 35 leave 40.
  state.pull_cursor = std::max(state.pull_cursor, pulled->cursor);
  save_state(ctx, state);
  return added;
}

// Decides whether starting a sync is worthwhile, without taking the lock or changing state. An
// empty launcher or a dial at Off ends it at once.
void maybe_spawn_sync(const repo::Context& ctx, const SyncLauncher& launcher) {
  if (!launcher) return;
  if (load_policy(ctx) == Share::Off) return;
  const SyncState state = load_state(ctx);
  const std::uint64_t now = now_ms(ctx);
  // Returns only if both directions ran recently; one overdue direction is enough to launch. The
  // timestamps read here are just a hint, since push_pending and pull_remote check their own
  // interval again under the lock.
  if (age_ms(now, state.last_pull_attempt_ms) < kPullEveryMs && age_ms(now, state.last_push_attempt_ms) < kPushEveryMs)
    return;
  // Checked last, so credentials are looked up only when a sync is due, and nothing is launched
  // without an origin and a token.
  if (!cloud_creds(ctx)) return;
  launcher(ctx);
}

}  // namespace zelk::radar
