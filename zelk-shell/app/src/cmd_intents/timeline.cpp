/*
 * Records intents and file snapshots under a repository's `.zelk` directory and builds the lists a
 * page shows of them. Writing goes one way: the text is signed by the command-line program if
 * possible, appended to the intent log, then noted in the operation log. Reading starts in
 * `recent`, which takes local rows, adds cloud rows whose text is new, sorts and cuts them, and
 * only then fills in changesets and developers. Cloud items travel from `pull_intents` through a
 * process-wide cache guarded by `cache_mutex` into `cloud_intents_to_rows`. Cloud trouble gives an
 * empty or older list rather than an error, so the local timeline still appears.
 */
#include "cmd_intents/timeline.hpp"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "cmd_files/paths.hpp"
#include "cmd_intents/op_log.hpp"
#include "zelk/fs.hpp"
#include "zelk/json.hpp"
#include "zelk/http.hpp"
#include "zelk/proc.hpp"
#include "zelk/text.hpp"
#include "zelk/time.hpp"
#include "zelk/uuid.hpp"
#include "zelk_blocks/block.hpp"
#include "zelk_blockstore/store.hpp"
#include "zelk_cli/zelk_program.hpp"
#include "zelk_intent_log/log_file.hpp"
#include "zelk_repo_identity/repo_identity.hpp"

namespace zelk_shell::intents {
namespace {

namespace stdfs = std::filesystem;
namespace json = zelk::json;
using zelk::Json;

std::string os_error_text(const std::error_code& ec) { return fmt::format("{} (os error {})", ec.message(), ec.value()); }

using zelk::text::first_chars;

// The same value with the keys of every object in alphabetical order, as the
// desktop writes whole rows to the log.
Json sorted(const Json& value) {
  // Converting to plain `nlohmann::json` does the sorting, because it keeps object keys in a
  // `std::map`. The `replace` handler swaps invalid UTF-8 for a replacement character, where the
  // default handler would throw.
  return Json::parse(nlohmann::json(value).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

}  // namespace

// The result counts only if the program exits successfully and prints a JSON object with a string
// `signed_block_id`; everything else gives no signature, and the caller can't tell the reasons
// apart.
std::optional<Signature> sign_intent_via_cli(const zelk::repo::Context& context, const stdfs::path& root,
                                             const std::string& text, const std::vector<std::string>& writes) {
  zelk::proc::Command cmd;
  cmd.program = zelk_cli::resolve_runnable_zelk(zelk_cli::Env::for_program(context));
  cmd.args = {"sign-intent", "--agent", std::string(kShellAgent)};
  // Paths and text are the page's: glued to their option or after "--",
  // neither can ever be read as an option.
  for (const auto& w : writes) cmd.args.push_back("--writes=" + w);
  cmd.args.push_back("--");
  cmd.args.push_back(text);
  cmd.cwd = root;
  // Signing is optional: a program that hangs leaves the row unsigned
  // rather than the page waiting for ever.
  cmd.timeout = std::chrono::seconds(30);
  auto out = zelk::proc::run(cmd);
  if (!out || !out->success()) return std::nullopt;
  auto value = json::parse(zelk::text::trim_ascii(out->out));
  if (!value || !value->is_object()) return std::nullopt;
  auto id = value->find("signed_block_id");
  if (id == value->end() || !id->is_string()) return std::nullopt;
  Signature sig{id->get<std::string>(), {}};
  // The key is optional: without a string `key_id` the signature still stands, with `key_id` left
  // empty.
  if (auto key = value->find("key_id"); key != value->end() && key->is_string()) sig.key_id = key->get<std::string>();
  return sig;
}

// Errors up to the append leave no row behind. An error from the marker comes after the row is
// already in the log, and a failure of the operation log is ignored.
std::expected<LoggedIntent, std::string> log_intent(const zelk::repo::Context& context, const stdfs::path& root,
                                                     const LogIntent& args, std::uint64_t now) {
  const std::string text(zelk::text::trim(args.text));
  if (text.empty()) return std::unexpected(std::string("intent is empty"));
  std::error_code ec;
  stdfs::create_directories(root / ".zelk", ec);
  if (ec) return std::unexpected(fmt::format("create .zelk: {}", os_error_text(ec)));

  Json row = Json::object();
  row["agent_id"] = args.agent_id ? *args.agent_id : std::string(kShellAgent);
  std::vector<std::string> writes;
  if (args.changeset) {
    Changeset cs = *args.changeset;
    // A capture time the caller supplied is kept; `now` fills in only a missing one, on a copy,
    // since `args` is const.
    if (!cs.captured_at) cs.captured_at = now;
    row["changeset"] = to_json(cs);
    // A deleted file is no write to declare.
    for (const auto& f : cs.files)
      if (f.status != "D") writes.push_back(f.path);
  }
  if (args.claude_session_id && !args.claude_session_id->empty()) row["claude_session_id"] = *args.claude_session_id;
  row["intent"] = text;
  // Signing has to come before the append, because its ids are part of the row. It gets the same
  // trimmed text that the row stores.
  const auto sig = sign_intent_via_cli(context, root, text, writes);
  if (sig) {
    if (!sig->key_id.empty()) row["key_id"] = sig->key_id;
    row["signed_block_id"] = sig->signed_block_id;
  }
  // The same `now` becomes the row's timestamp, the `intent_ts` of the operation and the returned
  // timestamp, so the three can be matched with each other.
  row["timestamp"] = now;

  if (auto appended = zelk_intent_log::append(root, sorted(row)); !appended)
    return std::unexpected(fmt::format("write intent_log: {}", appended.error().message));
  zelk::fs::WriteOptions marker_options;
  marker_options.durable = false;
  if (auto marked = zelk::fs::write_bytes(root / ".zelk" / ".intent_logged", "1", marker_options); !marked)
    return std::unexpected(fmt::format("write marker: {}", marked.error().message));
  // The row is logged; the operation log only adds its undo entry.
  (void)record_op(root, "log_intent", "Logged intent: " + first_chars(text, 60), kShellAgent,
                  Json{{"intent_ts", now}}, now);
  return LoggedIntent{now, sig.has_value()};
}

// Walks with an explicit stack instead of recursion and skips what it can't read, so the result
// may be partial but the call reports no error. A missing `dir`, or one that is itself a link,
// gives an empty list.
std::vector<stdfs::path> walk_files(const stdfs::path& dir) {
  std::vector<stdfs::path> out;
  std::error_code ec;
  if (!stdfs::is_directory(stdfs::symlink_status(dir, ec))) return out;
  std::vector<stdfs::path> stack{dir};
  while (!stack.empty()) {
    const stdfs::path d = std::move(stack.back());
    stack.pop_back();
    stdfs::directory_iterator it(d, ec), end;
    if (ec) continue;
    for (; it != end; it.increment(ec)) {
      // `ec` holds the result of the last `increment`, which clears it on success, so an error
      // left by `symlink_status` below doesn't end the directory.
      if (ec) break;
      const auto st = it->symlink_status(ec);
      // An entry that vanished or can't be examined is passed over, and the rest of its directory
      // is still read.
      if (ec) continue;
      // A link, even to a directory, is listed, never entered: a loop would
      // never end.
      if (st.type() == stdfs::file_type::directory) stack.push_back(it->path());
      else out.push_back(it->path());
    }
  }
  // Directory iteration has no defined order; sorting makes the result the same for the same tree.
  std::sort(out.begin(), out.end());
  return out;
}

// Learns which files the program made by listing `.zelk/snapshots` before and after the run and
// recording what is new; the program's output is read only for its error text.
std::expected<void, std::string> snapshot(const zelk::repo::Context& context, const stdfs::path& root,
                                          const std::string& file_path, std::uint64_t now) {
  if (auto inside = zelk_shell_lib::cmd_files::inside_root(root, file_path); !inside)
    return std::unexpected(inside.error().message);
  const stdfs::path snaps = root / ".zelk" / "snapshots";
  // Must be listed before the program runs, or the new files would count as old and no operation
  // would be recorded. On the first snapshot the directory may not exist yet, which gives an empty
  // list and makes every file new.
  const auto before = walk_files(snaps);
  zelk::proc::Command cmd;
  cmd.program = zelk_cli::resolve_runnable_zelk(zelk_cli::Env::for_program(context));
  cmd.args = {"snapshot", "create", "--", file_path};
  cmd.cwd = root;
  auto out = zelk::proc::run(cmd);
  if (!out) return std::unexpected(fmt::format("failed to spawn zelk snapshot: {}", out.error().message));
  if (!out->success()) return std::unexpected(json::utf8_lossy(out->err));
  const std::set<stdfs::path> old(before.begin(), before.end());
  for (const auto& p : walk_files(snaps)) {
    if (old.contains(p)) continue;
    const stdfs::path rel = p.lexically_relative(root);
    // The operation normally names the file relative to the root, such as `.zelk/snapshots/x`; a
    // path that can't be expressed below the root is shown whole.
    const std::string shown = rel.empty() || *rel.begin() == ".." ? p.string() : rel.string();
    // The snapshot is taken; the operation log only adds its undo entry.
    (void)record_op(root, "snapshot", "Snapshotted " + file_path, kShellAgent,
                    Json{{"snapshot_path", json::utf8_lossy(shown)}}, now);
  }
  return {};
}

// Expects a path relative to the root with forward slashes. For example `ab/12/session.json` is
// noise, since `ab` is two hex digits and the ending matches, while `src/session.json` is not.
bool is_noise_path(std::string_view path) {
  if (path == ".zelk" || path.starts_with(".zelk/")) return true;
  auto hex = [](std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
  };
  // Without a slash `find` gives `npos`, and `substr` then takes the whole path as its first part.
  const std::string_view first = path.substr(0, path.find('/'));
  if (first.size() == 2 && hex(first))
    for (std::string_view tail : {"/checkpoint.json", "/session.json", "/transcript.jsonl", "/metadata.json"})
      if (path.ends_with(tail)) return true;
  const std::size_t slash = path.rfind('/');
  const std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
  // The whole last part must be hex digits, so a hash followed by an extension is not noise: the
  // dot already fails the test.
  return (last.size() == 40 || last.size() == 64) && hex(last);
}

namespace {

// Turns the path a cloud item names into one that fits this checkout. Relative paths are kept once
// cleaned up; absolute ones are shortened to the part that exists under `root`, or kept whole if
// none does. Blank and noise paths give none.
std::optional<std::string> cloud_file_path(const stdfs::path& root, const Json& item) {
  auto raw = zelk::json::string_member(item, "file_path");
  if (!raw) return std::nullopt;
  std::string p(zelk::text::trim(*raw));
  std::replace(p.begin(), p.end(), '\\', '/');
  while (p.starts_with("./")) p.erase(0, 2);
  if (p.empty()) return std::nullopt;
  // Absolute means a leading slash or a colon in second place, as in `C:/work`.
  if (!p.starts_with('/') && !(p.size() > 1 && p[1] == ':')) return is_noise_path(p) ? std::nullopt : std::optional(p);
  // A path from another machine: the longest tail that exists here.
  std::vector<std::string_view> parts;
  for (std::string_view rest = p; !rest.empty();) {
    const std::size_t slash = rest.find('/');
    // A slash at position 0 means an empty part, from a leading or doubled slash, which is
    // dropped.
    if (slash != 0) parts.push_back(rest.substr(0, slash));
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  std::string found = p;
  // Dropping parts from the front tries the longest tail first. `C:\work\app\src\a.cpp` is tried
  // as `C:/work/app/src/a.cpp`, `work/app/src/a.cpp`, `app/src/a.cpp` and then `src/a.cpp`, and
  // the first that exists wins.
  for (std::size_t k = 0; k < parts.size(); ++k) {
    std::string tail;
    for (std::size_t j = k; j < parts.size(); ++j) tail += (j == k ? "" : "/") + std::string(parts[j]);
    std::error_code ec;
    // `symlink_status` doesn't follow the link, so even a link whose target is missing counts as
    // existing.
    if (stdfs::symlink_status(root / tail, ec).type() != stdfs::file_type::not_found && !ec) {
      found = tail;
      break;
    }
  }
  // Noise is tested after shortening, because the `.zelk` and two-digit rules look at the start of
  // the path and would miss it behind another machine's directories.
  if (is_noise_path(found)) return std::nullopt;
  return found;
}

}  // namespace

// Cloud items name one file each, so items by one person with the same text are folded into one
// row with several files. `open` maps person and text to the index of the latest such row in
// `out`.
std::vector<IntentRow> cloud_intents_to_rows(const stdfs::path& root, const std::vector<Json>& items) {
  std::vector<IntentRow> out;
  std::map<std::pair<std::string, std::string>, std::size_t> open;
  for (const Json& item : items) {
    std::optional<std::string> text = zelk::json::string_member(item, "intent");
    if (!text) text = zelk::json::string_member(item, "rationale");
    const std::string intent = text ? std::string(zelk::text::trim(*text)) : std::string();
    if (intent.empty()) continue;
    // A missing, unreadable or non-positive `created_at` leaves the time at 0, which sorts the row
    // last in `recent`.
    std::uint64_t when = 0;
    if (auto created = zelk::json::string_member(item, "created_at"))
      if (auto secs = zelk::time::parse_rfc3339_seconds(*created); secs && *secs > 0)
        when = static_cast<std::uint64_t>(*secs);
    std::optional<std::string> user = zelk::json::string_member(item, "user");
    if (user && user->empty()) user.reset();

    IntentRow row;
    row.intent = intent;
    row.timestamp = when;
    row.developer = user;
    row.developer_handle = user;

    std::optional<ChangesetFile> file;
    if (auto path = cloud_file_path(root, item)) {
      file = file_with(*path, "");
      file->remote_only = true;
      // The file's status comes from its changes: all added gives A, all deleted gives D, and a
      // mixture, any other type or no changes at all gives M.
      bool added = false, deleted = false, other = false;
      if (item.contains("changes") && item["changes"].is_array()) {
        for (const Json& c : item["changes"]) {
          const std::string type(zelk::text::trim(zelk::json::string_member(c, "change_type").value_or("")));
          (type == "added" ? added : type == "deleted" ? deleted : other) = true;
          // A change without a name adds no symbol, but its type has already counted towards the
          // status.
          const std::string name(zelk::text::trim(zelk::json::string_member(c, "name").value_or("")));
          if (!name.empty())
            file->symbols.push_back(
                {name, std::string(zelk::text::trim(zelk::json::string_member(c, "kind").value_or(""))), type});
        }
      }
      file->status = added && !deleted && !other ? "A" : deleted && !added && !other ? "D" : "M";
    }

    const auto key = std::make_pair(user.value_or(""), intent_text_key(intent));
    if (auto it = open.find(key); it != open.end()) {
      IntentRow& into = out[it->second];
      // Measured from the row's own timestamp, which merging doesn't move. With items at 10000,
      // 9000 and 8000 the second joins (gap 1000), while the third has a gap of 2000 and starts a
      // new row. An item later than the row has gap 0, which also avoids unsigned wraparound.
      const std::uint64_t gap = into.timestamp > when ? into.timestamp - when : 0;
      if (gap <= 1800) {
        if (file) {
          // The row has no changeset yet if the item that opened it named no usable path.
          if (!into.changeset)
            into.changeset = changeset_with("cloud_activity", into.timestamp);
          auto same = std::find_if(into.changeset->files.begin(), into.changeset->files.end(),
                                   [&](const ChangesetFile& f) { return f.path == file->path; });
          if (same == into.changeset->files.end()) {
            into.changeset->files.push_back(std::move(*file));
          } else {
            // The file is already listed, so only symbols with new identifiers are added; its
            // first status stays.
            for (auto& s : file->symbols) {
              const bool known = std::any_of(same->symbols.begin(), same->symbols.end(),
                                             [&](const ChangesetSymbol& k) { return k.identifier == s.identifier; });
              if (!known) same->symbols.push_back(std::move(s));
            }
          }
        }
        // Reached without a file too: the item then only repeats the intent and adds nothing.
        continue;
      }
    }
    if (file) {
      row.changeset = changeset_with("cloud_activity", when);
      row.changeset->files.push_back(std::move(*file));
    }
    // The size before the push is the new row's index. An index stays valid when the vector grows,
    // where a pointer would not. A later row with the same key takes over here, and the older one
    // receives no more files.
    open[key] = out.size();
    out.push_back(std::move(row));
  }
  return out;
}

namespace {

// Treats a blank string like an absent one, so callers need to test only for a value.
std::optional<std::string> trimmed_member(const Json& obj, const char* key) {
  auto v = zelk::json::string_member(obj, key);
  if (!v) return std::nullopt;
  std::string t(zelk::text::trim(*v));
  if (t.empty()) return std::nullopt;
  return t;
}

// The organisation the repository is bound to in `.zelk/cloud_binding.json`.
std::optional<std::string> bound_org(const stdfs::path& root) {
  auto text = zelk::fs::read_file(root / ".zelk" / "cloud_binding.json", {.max_bytes = 1 << 20});
  if (!text) return std::nullopt;
  auto value = json::parse(*text);
  if (!value) return std::nullopt;
  return trimmed_member(*value, "org");
}

}  // namespace

// Asks for one page and returns the raw items of this repository. Each step that can't go on
// returns an empty list, so callers can't tell a failure from a repository without intents.
std::vector<Json> pull_intents(const zelk::repo::Context& context, const stdfs::path& root, std::uint32_t limit) {
  // A missing credentials file leaves this empty and the pull goes on, since the environment alone
  // can supply the token. A file that is unreadable or not a JSON object ends the pull.
  Json creds = Json::object();
  if (context.home) {
    auto text = zelk::fs::read_file(*context.home / ".zelk" / "credentials.json", {.max_bytes = 1 << 20});
    if (text) {
      auto value = json::parse(*text);
      if (!value || !value->is_object()) return {};
      creds = std::move(*value);
    } else if (text.error().reason != zelk::Reason::not_found) {
      return {};
    }
  }
  // The token: ZELK_CLOUD_TOKEN; a stored token never goes to an address
  // that only the environment names.
  std::optional<std::string> token;
  if (auto t = context.var("ZELK_CLOUD_TOKEN"); t && !zelk::text::trim(*t).empty()) token = std::string(zelk::text::trim(*t));
  else if (!context.var("ZELK_CLOUD_URL")) token = trimmed_member(creds, "cloud_api_token");
  if (!token) return {};
  const auto slug = zelk_repo_identity::remote_slug_for_repo(root);
  if (!slug) return {};
  // The address is taken from the environment first, then from the stored credentials, then this
  // default. Trailing slashes are cut below because the request path brings its own.
  std::string origin = "https://api.zelk.dev";
  if (auto env = context.var("ZELK_CLOUD_URL"); env && !zelk::text::trim(*env).empty()) origin = std::string(zelk::text::trim(*env));
  else if (auto stored = trimmed_member(creds, "cloud_url")) origin = *stored;
  while (origin.ends_with('/')) origin.pop_back();

  zelk::http::Request req;
  req.url = fmt::format("{}/api/v2/intents?page=1&limit={}", origin, std::clamp<std::uint32_t>(limit, 1, 200));
  req.timeout = std::chrono::seconds(8);
  req.connect_timeout = std::chrono::seconds(8);
  if (auto org = bound_org(root)) req.headers.push_back({"X-Zelk-Org", *org});
  req.headers.push_back({"Authorization", "Bearer " + *token, true});
  if (creds.contains("active_org") && creds["active_org"].is_object())
    if (auto active = trimmed_member(creds["active_org"], "slug")) req.headers.push_back({"X-Zelk-Org", *active});
  auto resp = zelk::http::send(req);
  if (!resp || resp->status < 200 || resp->status > 299) return {};
  auto body = json::parse(resp->body);
  if (!body || !body->is_object() || !body->contains("intents") || !(*body)["intents"].is_array()) return {};
  // The request doesn't name the repository, so the choice is made here by slug. The limit applies
  // before this filter, and fewer rows than asked for may remain.
  std::vector<Json> out;
  for (const Json& item : (*body)["intents"])
    if (zelk::json::string_member(item, "repo") == *slug) out.push_back(item);
  return out;
}

namespace {

// One pull for one root text. `pulled_at` is the caller's `now` in seconds, not the moment the
// answer arrived.
struct CacheEntry {
  std::uint64_t pulled_at = 0;
  std::vector<Json> intents;
};
// Guards every use of `cache()`. It is held only around map access, never during a pull, so a slow
// network doesn't block other roots.
std::mutex cache_mutex;
std::map<std::string, CacheEntry>& cache() {
  static std::map<std::string, CacheEntry> c;
  return c;
}

}  // namespace

void clear_cloud_cache() {
  std::lock_guard lock(cache_mutex);
  cache().clear();
}

// Serves a fresh entry directly; otherwise pulls and waits. An answer in time replaces the entry,
// even an empty one, which is also what a failed pull gives. When the wait runs out the old entry
// is returned and left as it is.
std::vector<Json> cloud_intents_cached(const zelk::repo::Context& context, const std::string& root_text,
                                       std::uint64_t now, std::chrono::milliseconds wait) {
  {
    std::lock_guard lock(cache_mutex);
    if (auto it = cache().find(root_text); it != cache().end()) {
      // If the clock went backwards the age counts as 0, where the unsigned subtraction would wrap
      // to a huge number.
      const std::uint64_t age = now > it->second.pulled_at ? now - it->second.pulled_at : 0;
      // Ages are whole seconds: an entry pulled at 100 is served up to 144 and pulled again at
      // 145.
      if (age <= 44) return it->second.intents;
    }
  }
  // The pull runs on a thread of its own; one that outlasts the wait is
  // stopped and its answer, if any, is dropped.
  struct Shared {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    std::vector<Json> result;
  };
  // Shared ownership lets the detached thread outlive this call: it writes into memory it co-owns
  // and uses its own copies of `context` and `root_text`. Capturing by reference would leave it
  // with dangling locals after a timeout.
  auto shared = std::make_shared<Shared>();
  std::thread([shared, context, root_text] {
    auto got = pull_intents(context, root_text, 200);
    std::lock_guard lock(shared->m);
    shared->result = std::move(got);
    shared->done = true;
    shared->cv.notify_all();
  }).detach();
  std::unique_lock lock(shared->m);
  // The predicate covers both a spurious wake-up and a pull that finished before the wait began.
  if (shared->cv.wait_for(lock, wait, [&] { return shared->done; })) {
    std::vector<Json> got = shared->result;
    // Released before `cache_mutex` is taken, so the two locks are never held together and can't
    // deadlock.
    lock.unlock();
    std::lock_guard guard(cache_mutex);
    cache()[root_text] = CacheEntry{now, got};
    return got;
  }
  lock.unlock();
  std::lock_guard guard(cache_mutex);
  if (auto it = cache().find(root_text); it != cache().end()) return it->second.intents;
  return {};
}

std::vector<IntentRow> recent(const zelk::repo::Context& context, const std::string& root_text,
                              std::optional<std::uint64_t> limit, std::uint64_t now) {
  const stdfs::path root(root_text);
  std::vector<IntentRow> rows = read_intent_rows_all_branches(root);
  const std::vector<Json> cloud = cloud_intents_cached(context, root_text, now);
  if (!cloud.empty()) {
    // Rows are matched by text key alone, whoever the person is. Local keys go in first, so a
    // local row wins over its cloud copy, and of several cloud rows with one text the first stays.
    std::set<std::string> keys;
    for (const auto& r : rows) keys.insert(intent_text_key(r.intent));
    for (auto& r : cloud_intents_to_rows(root, cloud))
      if (keys.insert(intent_text_key(r.intent)).second) rows.push_back(std::move(r));
  }
  // Being stable, the sort keeps local rows ahead of cloud rows with the same timestamp.
  std::stable_sort(rows.begin(), rows.end(), [](const IntentRow& a, const IntentRow& b) { return a.timestamp > b.timestamp; });
  // A limit of 0 gives no rows, 9000 is cut to 5000, and no limit means 50.
  const std::uint64_t n = limit ? std::min<std::uint64_t>(*limit, 5000) : 50;
  if (rows.size() > n) rows.resize(n);
  // Runs after the cut, so the work on git and developers is spent only on rows that are returned.
  backfill_changesets_from_git(root, rows, now);
  resolve_developers(root, rows);
  return rows;
}

// Gives the last `limit` blocks of the store's listing, last one first, each as a one-line
// summary.
std::expected<Json, std::string> recent_blocks(const zelk::repo::Context& context, std::uint64_t limit) {
  const stdfs::path db = context.home ? *context.home / ".zelk" / "store.db" : stdfs::path(".zelk/store.db");
  // A relative store path is resolved against the context's working directory if it has one,
  // otherwise against the process's own.
  const stdfs::path open_path = db.is_absolute() || context.cwd.empty() ? db : context.cwd / db;
  Json out = Json::array();
  // No store yet (or none that can be looked at) is an empty panel, not an error.
  std::error_code ec;
  if (!stdfs::exists(open_path, ec) || ec) return out;
  auto store = zelk_blockstore::store::BlockStore::open(open_path, context.clock);
  if (!store) return std::unexpected(store.error().message());
  auto blocks = (*store)->list_blocks({});
  if (!blocks) return std::unexpected(blocks.error().message());
  std::uint64_t taken = 0;
  for (auto it = blocks->rbegin(); it != blocks->rend() && taken < limit; ++it, ++taken) {
    const Json fields = zelk_blocks::block::to_json(*it);
    std::string text = "Block {";
    bool first = true;
    for (const auto& [k, v] : fields.items()) {
      // The separator goes before each field but the first, which yields `Block { a: 1, b: 2 }`.
      text += fmt::format("{} {}: {}", first ? "" : ",", k, v.dump(-1, ' ', false, Json::error_handler_t::replace));
      first = false;
    }
    text += " }";
    if (text.size() > 240) {
      // The limit is in bytes, so the cut moves back to the start of a UTF-8 character. If a
      // three-byte character fills bytes 238 to 240, the cut goes from 240 to 238 and the
      // character is dropped whole.
      std::size_t cut = 240;
      while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
      text = text.substr(0, cut) + "\u2026";
    }
    // The id is made anew on each call, so it can't identify a block between two calls. The
    // timestamp is always 0.
    out.push_back(Json{{"id", zelk::uuid::v4()}, {"kind", "block"}, {"timestamp", 0}, {"summary", text}});
  }
  return out;
}

}  // namespace zelk_shell::intents
