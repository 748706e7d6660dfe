/*
 * Lets hosted repositories follow an upstream git URL. A JSON record inside the repository's
 * directory marks it as a mirror and holds its upstream and the result of the last sync; no other
 * state is kept between calls. Adding writes the record and then syncs, while later syncs read it
 * back. A sync fetches under the ref-log lock, compares the refs before and after, signs the
 * differences into the ref log and updates the record. When it fails, the caller stores the
 * failure in the record, so the listing can show it.
 */
#include "node/node_mirror/mirror.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "node/node_reflog/reflog.hpp"
#include "node/node_store/repo_record.hpp"
#include "zelk/fs.hpp"
#include "zelk/json.hpp"
#include "zelk/json_record.hpp"
#include "zelk/proc.hpp"
#include "zelk/text.hpp"
#include "zelk/term.hpp"

namespace zelk::node_mirror {

namespace stdfs = std::filesystem;

namespace {

// Reading and writing share this one description, so the two cannot drift apart. The identity
// fields are required, while the results of the last sync are not. It is built on first use and
// kept for the life of the program.
const json::Record<MirrorConfig>& shape() {
  using M = MirrorConfig;
  static const json::Record<MirrorConfig> record{
      {.type_name = "struct MirrorConfig"},
      {json::field("schema_version", &M::schema_version, json::as_u32, json::Need::required),
       json::field("repo_id", &M::repo_id, json::as_text, json::Need::required),
       json::field("upstream", &M::upstream, json::as_text, json::Need::required),
       json::field("added_at", &M::added_at, json::as_i64, json::Need::required),
       json::field("last_sync", &M::last_sync, json::as_i64),
       json::field("last_sync_ok", &M::last_sync_ok, json::as_bool),
       json::nullable("last_error", &M::last_error, json::as_text),
       json::field("last_changes", &M::last_changes, json::as_u64)}};
  return record;
}

// Names a change by which side is the zero id: no old value means the ref was created, no new
// value means it was deleted.
std::string verb(const node_store::RefChange& c) {
  if (c.old_id == node_store::kZeroId) return "create";
  if (c.new_id == node_store::kZeroId) return "delete";
  return "update";
}

}  // namespace

stdfs::path record_path(const stdfs::path& repo_dir) { return repo_dir / "zelk-mirror.json"; }

// Keeps two outcomes apart: an error means the record could not be read, while an empty optional
// means that the repository is not a mirror.
Result<std::optional<MirrorConfig>> read(const stdfs::path& repo_dir) {
  return node_store::read_repo_record(record_path(repo_dir), shape());
}

Result<void> write(const stdfs::path& repo_dir, const MirrorConfig& config) {
  return node_store::write_repo_record(record_path(repo_dir), shape(), config);
}

bool is_mirror(const stdfs::path& repo_dir) { return node_store::has_repo_record(record_path(repo_dir)); }

// The map is ordered by repository id, which gives listings and full syncs a stable order.
std::map<std::string, MirrorConfig> all_mirrors(const node_store::NodeStore& store) {
  return node_store::all_repo_records<MirrorConfig>(store, [](const stdfs::path& dir) { return read(dir); });
}

std::string redact(std::string_view text) {
  std::string out;
  while (true) {
    auto at = text.find("://");
    if (at == std::string_view::npos) {
      out += text;
      return out;
    }
    out += text.substr(0, at + 3);
    text.remove_prefix(at + 3);
    // A URL ends at the first whitespace. If there is none, find_first_of gives npos and substr
    // takes the rest of the text.
    auto end = text.find_first_of(" \t\n\r\f\v");
    std::string_view token = text.substr(0, end);
    // The last '@' is used, because a password may contain one itself: in "u:p@q@h" everything
    // before "h" is hidden.
    if (auto user = token.rfind('@'); user != std::string_view::npos) {
      out += "[REDACTED]@";
      out += token.substr(user + 1);
    } else {
      out += token;
    }
    // The whitespace after the URL stays in the text and is copied by the next round. Each round
    // consumes at least the "://", so the loop ends.
    text.remove_prefix(token.size());
  }
}

Result<std::string> derive_repo_id(std::string_view upstream) {
  std::string_view text = ::zelk::text::trim_ascii(upstream);
  if (text.empty()) return fail("upstream URL is empty");
  if (auto s = text.find("://"); s != std::string_view::npos) text.remove_prefix(s + 3);
  if (auto a = text.rfind('@'); a != std::string_view::npos) text.remove_prefix(a + 1);
  std::string id;
  bool pending_dash = false;
  for (unsigned char ch : text) {
    bool keep = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9');
    if (!keep) {
      pending_dash = true;
      continue;
    }
    // A dash is written only once another kept character follows, so a run such as "://" gives a
    // single dash and none appears at either end.
    if (pending_dash && !id.empty()) id.push_back('-');
    pending_dash = false;
    id.push_back(static_cast<char>(std::tolower(ch)));
  }
  auto strip = [](std::string& s) {
    while (!s.empty() && s.front() == '-') s.erase(s.begin());
    while (!s.empty() && s.back() == '-') s.pop_back();
  };
  strip(id);
  std::string cannot = "cannot derive a repo id from '" + std::string(upstream) + "'";
  if (id.empty()) return fail(cannot);
  // The dot of a ".git" suffix has become a dash by now, so this is the form to look for. A
  // repository whose own name ends in "-git" loses that ending too.
  if (id.ends_with("-git")) {
    id.resize(id.size() - 4);
    if (id.empty()) return fail(cannot);
  }
  // Keeps the last 128 characters, because the owner and repository name stand at the end of a
  // URL. The cut can fall just before a dash, so the ends are stripped again.
  if (id.size() > 128) {
    id = id.substr(id.size() - 128);
    strip(id);
  }
  if (!node_store::valid_repo_id(id)) return fail("derived id '" + id + "' is not a valid repo id");
  return id;
}

// Rounds down to the largest whole unit: 3599 gives "59m" and 90000 gives "1d". A negative age, as
// after the clock was set back, falls into the first case and is shown in seconds.
std::string humanize_age(std::int64_t s) {
  if (s < 60) return std::to_string(s) + "s";
  if (s < 3600) return std::to_string(s / 60) + "m";
  if (s < 86400) return std::to_string(s / 3600) + "h";
  return std::to_string(s / 86400) + "d";
}

// Fetches one mirror and returns what changed. On success it updates config and writes it to disk;
// on an error the caller is expected to pass the same config to record_failure().
Result<SyncOutcome> sync_one(const node_store::NodeStore& store, const std::string& repo_id, MirrorConfig& config,
                             const Env& env) {
  stdfs::path dir;
  ZELK_TAKE(dir, store.open_or_init(repo_id));
  // Held until the function returns, so that no other holder of this lock can move refs or append
  // entries between the first snapshot and the signing. The difference then belongs to this fetch
  // alone.
  auto held = node_reflog::lock(dir);
  if (!held) return std::unexpected(held.error());
  node_store::RefSnapshot before;
  if (auto snap = store.snapshot_refs(repo_id)) before = std::move(*snap);
  // The refspecs copy upstream branches and tags to the same names here. The leading '+' accepts
  // rewritten history, and pruning deletes refs that are gone upstream, so a branch that exists
  // only on this node does not survive a sync.
  proc::Command cmd;
  auto git = proc::which("git", env.path_var);
  cmd.program = git ? git->string() : std::string("git");
  // The upstream after --end-of-options: a URL that starts with '-' is never an option.
  cmd.args = {"--git-dir", dir.string(), "fetch", "--prune", "--prune-tags", "--quiet", "--end-of-options",
              config.upstream, "+refs/heads/*:refs/heads/*", "+refs/tags/*:refs/tags/*"};
  // An upstream that asks for a password makes the fetch fail at once instead of waiting at a
  // terminal.
  cmd.env = {{"GIT_TERMINAL_PROMPT", "0"}};
  auto ran = proc::run(cmd);
  if (!ran) return fail("run git fetch: " + ran.error().message);
  if (ran->exit_code != 0) {
    // Git may repeat the upstream URL in its error, and this text ends up in the record and on the
    // operator's screen, so credentials are removed here. The UTF-8 conversion comes first because
    // the text is later stored as JSON.
    std::string err = redact(::zelk::text::trim_ascii(json::utf8_lossy(ran->err)));
    if (err.empty()) return fail("git fetch exited exit status: " + std::to_string(ran->exit_code));
    return fail(err);
  }
  SyncOutcome outcome;
  node_store::RefSnapshot after;
  if (auto snap = store.snapshot_refs(repo_id)) after = std::move(*snap);
  outcome.changes = node_store::diff_ref_snapshots(before, after);
  // The fetch updates branches but not HEAD, which may therefore name a branch that does not exist
  // here. A failed repair is only a warning, as the fetched refs are already in place.
  if (auto fixed = store.fixup_head(repo_id); !fixed)
    env.warn("zelk node: HEAD repair failed for " + repo_id + ": " + fixed.error().message);
  // The refs have already moved at this point, so a missing key or a failed append is warned about
  // and does not fail the sync. The outcome can then show more changes than signed entries.
  if (!outcome.changes.empty()) {
    auto key = store.node_signing_key();
    if (!key) {
      env.warn("zelk node: ref-log skipped for " + repo_id + ": " + key.error().message);
    } else {
      auto added = node_reflog::append_changes(dir, repo_id, outcome.changes, env.now(), *key);
      if (added) outcome.signed_entries = added->size();
      else env.warn("zelk node: ref-log append failed for " + repo_id + ": " + added.error().message);
    }
  }
  // Written last, so the record reports success only after the fetch went through. The error of an
  // earlier failed sync is cleared.
  config.last_sync = env.now();
  config.last_sync_ok = true;
  config.last_error.reset();
  config.last_changes = outcome.changes.size();
  if (auto w = write(dir, config); !w) return std::unexpected(w.error());
  return outcome;
}

// Notes a failed sync in the record. last_sync moves here too, so it is the time of the last
// attempt and not of the last success, while last_changes keeps its earlier count.
void record_failure(const node_store::NodeStore& store, const std::string& repo_id, MirrorConfig& config,
                    const std::string& failure, const Env& env) {
  config.last_sync = env.now();
  config.last_sync_ok = false;
  config.last_error = failure;
  auto dir = store.repo_path(repo_id);
  if (!dir) return;
  // The failure is already the answer; a record that cannot be written is let go.
  if (!write(*dir, config)) return;
}

// Goes on after a failure, so one unreachable upstream does not keep the others from syncing. Each
// result is returned next to its repository id.
std::vector<std::pair<std::string, Result<SyncOutcome>>> sync_all(const node_store::NodeStore& store, const Env& env) {
  std::vector<std::pair<std::string, Result<SyncOutcome>>> out;
  for (auto& [id, config] : all_mirrors(store)) {
    auto r = sync_one(store, id, config, env);
    if (!r) record_failure(store, id, config, r.error().message, env);
    out.emplace_back(id, std::move(r));
  }
  return out;
}

void print_sync_result(std::ostream& out, bool c, const std::string& repo_id, const SyncOutcome& outcome) {
  if (outcome.changes.empty()) {
    out << "  " << term::styled(c, "32", "✓") << " " << term::styled(c, "36", repo_id) << " — already up to date\n";
    return;
  }
  out << "  " << term::styled(c, "32", "✓") << " " << term::styled(c, "36", repo_id) << " — " << outcome.changes.size()
      << " ref change(s), " << outcome.signed_entries << " signed into the ref-log\n";
  // At most eight refs are listed and the rest are counted: 11 changes give eight lines and "… and
  // 3 more".
  for (std::size_t i = 0; i < outcome.changes.size() && i < 8; ++i)
    out << "      " << verb(outcome.changes[i]) << " " << term::styled(c, "2", outcome.changes[i].ref_name) << "\n";
  if (outcome.changes.size() > 8) out << "      … and " << outcome.changes.size() - 8 << " more\n";
}

// Checks everything before creating anything, then writes the record before the first fetch. A
// failed first sync therefore leaves a recorded mirror that can be synced again, as its error
// message says.
Result<void> add(const node_store::NodeStore& store, const std::string& upstream, const std::optional<std::string>& id_opt,
                 bool no_fetch, const Env& env, std::ostream& out, bool c) {
  std::string id;
  if (id_opt) {
    if (!node_store::valid_repo_id(*id_opt))
      return fail("'" + *id_opt + "' is not a valid repo id — use ascii letters, digits, '-' and '_'");
    id = *id_opt;
  } else {
    ZELK_TAKE(id, derive_repo_id(upstream));
  }
  auto dir = store.repo_path(id);
  if (!dir) return fail("invalid repo id");
  // Asked before the plain existence check, because a mirror is a hosted repository too and would
  // otherwise get the message meant for normal ones.
  if (auto existing = read(*dir); existing && *existing)
    return fail(id + " already mirrors " + redact((*existing)->upstream) +
                " — remove it first, or pass --id for a second copy");
  if (store.exists(id))
    return fail(id + " is already hosted on this node as a normal repo — pass --id to mirror under a different id");
  if (auto made = store.open_or_init(id); !made) return std::unexpected(made.error());
  MirrorConfig config;
  config.repo_id = id;
  config.upstream = upstream;
  config.added_at = env.now();
  if (auto w = write(*dir, config); !w) return w;
  out << term::styled(c, "1", "◆ mirror added") << "\n";
  out << "  • " << term::styled(c, "2", redact(upstream)) << " → " << term::styled(c, "36", id) << "\n";
  // The record keeps its last_sync at the initial value, which list() shows as "never".
  if (no_fetch) {
    out << "  • not fetched yet — run `zelk node mirror sync " << id << "`\n";
    return {};
  }
  auto synced = sync_one(store, id, config, env);
  if (!synced) {
    record_failure(store, id, config, synced.error().message, env);
    return fail("first sync failed: " + synced.error().message +
                "\n  the mirror is recorded — fix the cause and run `zelk node mirror sync " + id + "`");
  }
  print_sync_result(out, c, id, *synced);
  out << "  → clone it: git clone zelk://<this-node>/" << id << "\n";
  return {};
}

Result<void> list(const node_store::NodeStore& store, const Env& env, std::ostream& out, bool c) {
  auto mirrors = all_mirrors(store);
  if (mirrors.empty()) {
    out << term::styled(c, "2", "no mirrors on this node") << "\n";
    out << "  → add one: zelk node mirror add https://codeberg.org/<owner>/<repo>.git\n";
    return {};
  }
  out << term::styled(c, "1", "◆ " + std::to_string(mirrors.size()) + " mirror(s)") << "\n";
  // Taken once, so that all ages in the listing are measured from the same moment.
  std::int64_t now = env.now();
  for (const auto& [id, m] : mirrors) {
    out << "  • " << term::styled(c, "36", id) << "\n";
    out << "      upstream  " << term::styled(c, "2", redact(m.upstream)) << "\n";
    // Zero means that no sync was ever attempted. A failed first sync sets the time, so it shows
    // up as FAILED below and not as "never".
    if (m.last_sync == 0) {
      out << "      synced    " << term::styled(c, "33", "never") << "\n";
      continue;
    }
    std::string age = humanize_age(now - m.last_sync);
    if (m.last_sync_ok) {
      out << "      synced    " << age << " ago · " << m.last_changes << " ref change(s)\n";
    } else {
      out << "      synced    " << age << " ago · " << term::styled(c, "31", "FAILED") << "\n";
      if (m.last_error) out << "      error     " << term::styled(c, "31", *m.last_error) << "\n";
    }
  }
  return {};
}

// Syncs one mirror or all of them; with all set, a given id is ignored.
Result<void> sync(const node_store::NodeStore& store, const std::optional<std::string>& id, bool all, const Env& env,
                  std::ostream& out, bool c) {
  if (all) {
    auto results = sync_all(store, env);
    if (results.empty()) {
      out << term::styled(c, "2", "no mirrors on this node") << "\n";
      return {};
    }
    std::size_t failed = 0;
    for (const auto& [rid, r] : results) {
      if (r) {
        print_sync_result(out, c, rid, *r);
      } else {
        ++failed;
        out << "  " << term::styled(c, "31", "✗") << " " << term::styled(c, "36", rid) << " — " << term::styled(c, "31", r.error().message)
            << "\n";
      }
    }
    // Returned only after every result has been printed, so the caller learns of the failures
    // without losing the successes from the output.
    if (failed)
      return fail(std::to_string(failed) + " of " + std::to_string(results.size()) + " mirror(s) failed to sync");
    return {};
  }
  if (!id) return fail("pass a repo id, or --all to sync every mirror");
  auto dir = store.repo_path(*id);
  if (!dir) return fail("invalid repo id");
  std::optional<MirrorConfig> config;
  ZELK_TAKE(config, read(*dir));
  if (!config) return fail(*id + " is not a mirror on this node — see `zelk node mirror list`");
  auto r = sync_one(store, *id, *config, env);
  if (!r) {
    record_failure(store, *id, *config, r.error().message, env);
    return fail("sync failed: " + r.error().message);
  }
  print_sync_result(out, c, *id, *r);
  return {};
}

// Deletes only the record. That alone ends the mirroring, and the repository with its history and
// ref log stays.
Result<void> remove(const node_store::NodeStore& store, const std::string& id, std::ostream& out, bool c) {
  auto dir = store.repo_path(id);
  if (!dir) return fail("invalid repo id");
  std::optional<MirrorConfig> config;
  ZELK_TAKE(config, read(*dir));
  if (!config) return fail(id + " is not a mirror on this node");
  std::error_code ec;
  // The filesystem call returns false without an error code when the file is already gone, for
  // example after a second removal at the same time, so both results are checked.
  if (!stdfs::remove(record_path(*dir), ec) || ec)
    return fail("remove mirror record: " + (ec ? ec.message() : std::string("not removed")));
  out << term::styled(c, "1", "◆ mirror removed") << "\n";
  out << "  • " << term::styled(c, "36", id) << " no longer follows its upstream\n";
  out << "  • the hosted copy and its signed ref-log are untouched — it is now an ordinary repo, and accepts pushes "
         "again\n";
  return {};
}

}  // namespace zelk::node_mirror
