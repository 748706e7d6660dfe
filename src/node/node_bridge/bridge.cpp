/*
 * Keeps a small JSON record in each bridged repository and runs `git push` from that repository to
 * the downstream it names. The commands `add` and `sync` and the hook `forward_after_push` all go
 * through `forward_one`, which takes the lock, pushes and writes the outcome back into the record.
 * `list` reads those outcomes later, so the record is the only state that links a forward to its
 * report. The commands return failures to their caller, whereas the hook turns them into warnings.
 */
#include "node/node_bridge/bridge.hpp"

#include <nlohmann/json.hpp>

#include "node/node_store/repo_record.hpp"
#include "zelk/fs.hpp"
#include "zelk/json.hpp"
#include "zelk/json_record.hpp"
#include "zelk/proc.hpp"
#include "zelk/text.hpp"
#include "zelk/term.hpp"

namespace zelk::node_bridge {

namespace stdfs = std::filesystem;

namespace {

// Only the fields that describe the bridge itself are marked as required. Those that tell how the
// last forward went are not, and `last_error` may be null.
const json::Record<BridgeConfig>& shape() {
  using B = BridgeConfig;
  static const json::Record<BridgeConfig> record{
      {.type_name = "struct BridgeConfig"},
      {json::field("schema_version", &B::schema_version, json::as_u32, json::Need::required),
       json::field("repo_id", &B::repo_id, json::as_text, json::Need::required),
       json::field("downstream", &B::downstream, json::as_text, json::Need::required),
       json::field("added_at", &B::added_at, json::as_i64, json::Need::required),
       json::field("last_push", &B::last_push, json::as_i64),
       json::field("last_push_ok", &B::last_push_ok, json::as_bool),
       json::nullable("last_error", &B::last_error, json::as_text)}};
  return record;
}

}  // namespace

stdfs::path record_path(const stdfs::path& repo_dir) { return repo_dir / "zelk-bridge.json"; }

// There are two ways to get no config: a failed Result means the record could not be read, and an
// empty optional means the repository is not bridged. Callers must test both before they use the
// value.
Result<std::optional<BridgeConfig>> read(const stdfs::path& repo_dir) {
  return node_store::read_repo_record(record_path(repo_dir), shape());
}

Result<void> write(const stdfs::path& repo_dir, const BridgeConfig& config) {
  return node_store::write_repo_record(record_path(repo_dir), shape(), config);
}

bool is_bridge(const stdfs::path& repo_dir) { return node_store::has_repo_record(record_path(repo_dir)); }

// The map is ordered by repository id, so `list` and `sync` go through the bridges in that order.
std::map<std::string, BridgeConfig> all_bridges(const node_store::NodeStore& store) {
  return node_store::all_repo_records<BridgeConfig>(store, [](const stdfs::path& dir) { return read(dir); });
}

Result<void> check_downstream(std::string_view downstream) {
  auto sep = downstream.find("://");
  // Text without "://" is let through. That covers local paths and the git@host:owner/repo.git
  // form, where "git" is a login name.
  if (sep == std::string_view::npos) return {};
  std::string scheme(downstream.substr(0, sep));
  std::string_view rest = downstream.substr(sep + 3);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  // The last "@" ends the user part, so a password that holds one stays whole: "u:p@x@h" gives
  // "u:p@x".
  auto at = authority.rfind('@');
  if (at == std::string_view::npos) return {};
  std::string_view user = authority.substr(0, at);
  std::string lower = scheme;
  // The cast to unsigned char is needed because std::tolower is undefined for negative values
  // other than EOF. `scheme` keeps its spelling for the message.
  for (auto& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  if (lower == "http" || lower == "https" || user.find(':') != std::string_view::npos)
    return fail("that downstream URL carries a credential in it (" + scheme +
                "://…@…). A bridge record lives in the bare repo and is printed on every forward, so the secret would "
                "be stored and logged. Give the plain URL instead — the forward already uses whatever git on this "
                "machine authenticates with (credential helper, or an SSH remote like git@host:owner/repo.git).");
  return {};
}

// `config` must be the record already read for this repository; it is updated in place and saved.
// If the directory, the lock or the start of git fails, both it and the file stay as they were.
// After a good push the result is that of the write, so a failure can also mean that the push went
// through but was not recorded.
Result<void> forward_one(const node_store::NodeStore& store, const std::string& repo_id, BridgeConfig& config,
                         const Env& env) {
  auto dir = store.repo_path(repo_id);
  if (!dir) return fail("invalid repo id '" + repo_id + "'");
  // One forward of a repository at a time: each pushes the refs as they are
  // when it runs, so the last one to run carries the newest state.
  auto lock = fs::FileLock::acquire(*dir / "zelk-bridge.lock", fs::FileLock::Mode::exclusive, true);
  if (!lock) return fail("lock " + (*dir / "zelk-bridge.lock").string() + ": " + lock.error().message);
  proc::Command cmd;
  // Not finding git is no error here. The bare name goes to proc::run, and its failure is returned
  // below.
  auto git = proc::which("git", env.path_var);
  cmd.program = git ? git->string() : std::string("git");
  cmd.cwd = *dir;
  // "--end-of-options" keeps a downstream that begins with "-" from being read as an option. The
  // "+" lets rewritten branches and moved tags overwrite the downstream. Without "--prune", a
  // branch deleted here stays there.
  cmd.args = {"--git-dir", dir->string(), "push", "--quiet", "--end-of-options", config.downstream,
              "+refs/heads/*:refs/heads/*", "+refs/tags/*:refs/tags/*"};
  // Makes git fail instead of waiting at a terminal for a user name or password, which would hold
  // the lock all that time.
  cmd.env = {{"GIT_TERMINAL_PROMPT", "0"}};
  auto ran = proc::run(cmd);
  if (!ran) return fail("run git push: " + ran.error().message);
  // Set for both outcomes, so this is the time of the last attempt, not of the last success.
  config.last_push = env.now();
  if (ran->exit_code == 0) {
    config.last_push_ok = true;
    config.last_error.reset();
    return write(*dir, config);
  }
  // The error text goes into the JSON record and back to the caller, so it is made valid UTF-8 and
  // passed through redact before either use.
  std::string err = node_mirror::redact(::zelk::text::trim_ascii(json::utf8_lossy(ran->err)));
  // Git can fail without printing anything. The exit code then stands in, so a recorded failure
  // has a text.
  if (err.empty()) err = "git push exited exit status: " + std::to_string(ran->exit_code);
  config.last_push_ok = false;
  config.last_error = err;
  // The forward's failure is the answer; a record that cannot be written is let go.
  if (!write(*dir, config)) return fail(err);
  return fail(err);
}

// Returns nothing because the push that led here has already been accepted; a failed forward must
// not turn it into an error. A repository without a record is skipped silently.
void forward_after_push(const node_store::NodeStore& store, const std::string& repo_id, const Env& env) {
  auto dir = store.repo_path(repo_id);
  if (!dir) return;
  auto config = read(*dir);
  if (!config) {
    env.warn("zelk node: bridge record unreadable for " + repo_id + ": " + config.error().message);
    return;
  }
  if (!*config) return;
  // The warnings carry this redacted form, not the stored URL.
  std::string shown = node_mirror::redact((*config)->downstream);
  if (auto r = forward_one(store, repo_id, **config, env); r) {
    env.warn("zelk node: " + repo_id + " forwarded to " + shown);
  } else {
    env.warn("zelk node: forward of " + repo_id + " to " + shown + " failed (" + r.error().message +
             ") — recorded; retried on next push or `zelk node bridge sync " + repo_id + "`");
  }
}

// All refusals come before the first write, so a refused call leaves no record behind.
Result<void> add(const node_store::NodeStore& store, const std::string& id, const std::string& downstream, bool no_push,
                 const Env& env, std::ostream& out, bool c) {
  if (!node_store::valid_repo_id(id))
    return fail("'" + id + "' is not a valid repo id — use ascii letters, digits, '-' and '_'");
  if (auto ok = check_downstream(downstream); !ok) return ok;
  auto dir = store.repo_path(id);
  if (!dir || !store.exists(id))
    return fail(id + " is not hosted on this node yet — push it first, or see `zelk node list`");
  if (node_mirror::is_mirror(*dir))
    return fail(id + " is a mirror — it follows an upstream, and forwarding it back out would relay somebody else's "
                     "repository. Bridge only repos that are pushed to here.");
  if (auto existing = read(*dir); existing && *existing)
    return fail(id + " already bridges to " + (*existing)->downstream + " — remove it first with `zelk node bridge remove " +
                id + "`");
  // `last_push` stays 0, which `list` shows as "never" until a forward has been tried.
  BridgeConfig config;
  config.repo_id = id;
  config.downstream = downstream;
  config.added_at = env.now();
  // The record is saved before the first forward. If that forward fails, the bridge remains and
  // the next push or a `sync` tries again, as the message below says.
  if (auto w = write(*dir, config); !w) return w;
  out << term::styled(c, "1", "◆ bridge added") << "\n";
  out << "  • " << term::styled(c, "36", id) << " → " << term::styled(c, "2", downstream) << "\n";
  out << "  • every accepted push now forwards automatically\n";
  if (no_push) {
    out << "  • not pushed yet — run `zelk node bridge sync " << id << "`\n";
    return {};
  }
  if (auto r = forward_one(store, id, config, env); !r)
    return fail("first forward failed: " + r.error().message +
                "\n  the bridge is recorded — fix the cause and run `zelk node bridge sync " + id + "`");
  out << "  " << term::styled(c, "32", "✓") << " forwarded to " << term::styled(c, "2", downstream) << "\n";
  return {};
}

Result<void> list(const node_store::NodeStore& store, const Env& env, std::ostream& out, bool c) {
  auto bridges = all_bridges(store);
  if (bridges.empty()) {
    out << term::styled(c, "2", "no bridges on this node") << "\n";
    out << "  → add one: zelk node bridge add <repo-id> https://codeberg.org/<owner>/<repo>.git\n";
    return {};
  }
  out << term::styled(c, "1", "◆ " + std::to_string(bridges.size()) + " bridge(s)") << "\n";
  std::int64_t now = env.now();
  for (const auto& [id, b] : bridges) {
    out << "  • " << term::styled(c, "36", id) << "\n";
    out << "      downstream  " << term::styled(c, "2", b.downstream) << "\n";
    // Zero marks a bridge that has not been tried yet. Without this case its age would be counted
    // from time 0 and it would be shown as failed, since `last_push_ok` starts out false.
    if (b.last_push == 0) {
      out << "      forwarded   " << term::styled(c, "33", "never") << "\n";
      continue;
    }
    std::string age = node_mirror::humanize_age(now - b.last_push);
    if (b.last_push_ok) {
      out << "      forwarded   " << age << " ago\n";
      continue;
    }
    out << "      forwarded   " << age << " ago · " << term::styled(c, "31", "FAILED") << "\n";
    if (b.last_error && !b.last_error->empty()) {
      // Git errors often run over several lines, and only the first fits this layout. "fatal:
      // x\r\nmore" becomes "fatal: x"; text without a line break is taken whole.
      std::string first = b.last_error->substr(0, b.last_error->find('\n'));
      if (!first.empty() && first.back() == '\r') first.pop_back();
      out << "      error       " << term::styled(c, "31", first) << "\n";
    }
  }
  return {};
}

// `all` wins over `id`: when it is set, the id is not looked at.
Result<void> sync(const node_store::NodeStore& store, const std::optional<std::string>& id, bool all, const Env& env,
                  std::ostream& out, bool c) {
  if (all) {
    auto bridges = all_bridges(store);
    if (bridges.empty()) {
      out << term::styled(c, "2", "no bridges on this node") << "\n";
      return {};
    }
    // One failing bridge does not stop the others. Failures are counted, and a single error at the
    // end makes the whole command fail.
    std::size_t failed = 0;
    for (auto& [bid, b] : bridges) {
      if (auto r = forward_one(store, bid, b, env); r) {
        out << "  " << term::styled(c, "32", "✓") << " " << term::styled(c, "36", bid) << " → " << term::styled(c, "2", b.downstream) << "\n";
      } else {
        ++failed;
        out << "  " << term::styled(c, "31", "✗") << " " << term::styled(c, "36", bid) << " — " << term::styled(c, "31", r.error().message)
            << "\n";
      }
    }
    if (failed) return fail(std::to_string(failed) + " bridge(s) failed to forward");
    return {};
  }
  // Naming neither a repository nor all of them is refused, so a sweep happens only when asked
  // for.
  if (!id) return fail("pass a repo id, or --all to forward every bridge");
  auto dir = store.repo_path(*id);
  if (!dir) return fail("invalid repo id");
  std::optional<BridgeConfig> config;
  ZELK_TAKE(config, read(*dir));
  if (!config) return fail(*id + " is not bridged — see `zelk node bridge list`");
  if (auto r = forward_one(store, *id, *config, env); !r) return fail("forward failed: " + r.error().message);
  out << "  " << term::styled(c, "32", "✓") << " " << term::styled(c, "36", *id) << " → " << term::styled(c, "2", config->downstream) << "\n";
  return {};
}

// Deletes only the record; nothing is sent to the downstream.
Result<void> remove(const node_store::NodeStore& store, const std::string& id, std::ostream& out, bool c) {
  auto dir = store.repo_path(id);
  if (!dir) return fail("invalid repo id");
  std::optional<BridgeConfig> config;
  ZELK_TAKE(config, read(*dir));
  if (!config) return fail(id + " is not bridged on this node");
  std::error_code ec;
  // stdfs::remove returns false without an error when the file is already gone, for instance if it
  // vanished after the read above. Both results are therefore tested, and the message has a text
  // for each.
  if (!stdfs::remove(record_path(*dir), ec) || ec)
    return fail("remove bridge record: " + (ec ? ec.message() : std::string("not removed")));
  out << term::styled(c, "1", "◆ bridge removed") << "\n";
  out << "  • " << term::styled(c, "36", id) << " no longer forwards — the downstream keeps what it has\n";
  return {};
}

}  // namespace zelk::node_bridge
