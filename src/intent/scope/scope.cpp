/*
 * Builds a stamp from the repository identity, the checkout path, the context's variables and the
 * staged checkpoint, then attaches it to events or diverts the events to a quarantine log. The
 * capture variants all run through one helper, which first asks for the identity and so may create
 * the identity file in an opted-in checkout. A captured stamp is not yet a checked one: the
 * stamping functions validate it afterwards, and the command that shows it prints it without that
 * step. Migration is separate, rewriting the intent log through the log's own rewrite function and
 * marking older rows with a fixed legacy value.
 */
#include "intent/scope/scope.hpp"

#include <ostream>
#include <system_error>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include "intent/intent_log/intent_log.hpp"
#include "intent/scope/git_util.hpp"
#include "intent/scope/repo_identity.hpp"
#include "zelk/fs.hpp"
#include "zelk/json.hpp"
#include "zelk/term.hpp"
#include "zelk/text.hpp"
#include "zelk/repo.hpp"
#include "zelk/time.hpp"

namespace zelk::scope {
namespace {

namespace stdfs = std::filesystem;

// An unsigned decimal with an optional leading "+"; nothing for anything else
// or a value beyond 64 bits.
std::optional<std::uint64_t> parse_u64(std::string_view text) {
  // Only one plus sign is dropped, so "+7" gives 7 while "++7" fails on its second sign, and a
  // lone "+" becomes empty and gives nothing.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tested before the multiplication, because unsigned arithmetic would wrap silently. With
    // value 1844674407370955161, digit 5 passes and gives exactly UINT64_MAX, while digit 6 lowers
    // the limit to 1844674407370955160 and is refused.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// The id of the checkpoint staged in the repository's own git directory.
std::optional<std::string> staged_checkpoint_id(git_repository* repo) {
  // A null handle is an ordinary input here: it means root has no repository of its own, or that
  // the caller supplies the checkpoint id itself.
  if (!repo) return std::nullopt;
  const stdfs::path gitdir = git::git_dir(repo);
  if (gitdir.empty()) return std::nullopt;
  // A file that is missing, unreadable, malformed or without a string id leaves the stamp without
  // a checkpoint id; it does not make the capture fail.
  auto text = fs::read_file(gitdir / "ZELK_CTX.json");
  if (!text) return std::nullopt;
  auto node = json::parse_node(*text);
  if (!node || node->kind != json::Node::Kind::Object) return std::nullopt;
  const json::Node* id = node->find("id");
  if (id == nullptr || id->kind != json::Node::Kind::String) return std::nullopt;
  return id->s;
}

Json type_pair(const char* first) { return Json::array({first, "null"}); }

// Appends one line and its newline in one write, under the file's advisory
// lock. `.zelk` may come with a cloned repository; platform/fs follows no
// symbolic link inside it, so nothing is written out of it.
Result<void> append_record(const stdfs::path& path, std::string_view line) {
  fs::AppendOptions options;
  options.mode = 0666;
  return fs::append_line(path, line, options);
}

// The stamp of an event in the checkout at root, whose repository is `repo`
// (none when root holds no repository of its own).
Result<ScopeManifest> capture_in(const stdfs::path& root, git_repository* repo, std::string_view agent,
                                 std::optional<std::string> session, const repo::Context& context) {
  // Comes first because it is the only step that can fail the capture. It may also write the
  // identity file, and the context's time is used only in that case; an existing file keeps its
  // own created_at.
  auto identity = repo_identity(root, time::epoch_seconds(context.now()));
  if (!identity) return std::unexpected(identity.error());
  ScopeManifest m;
  m.repo_id = identity->repo_id;
  // The test is on the optional and not on its content, so an empty session passed in still keeps
  // the environment from being consulted. The environment's value must also be valid UTF-8, since
  // it ends up in JSON text.
  if (session) {
    m.session_id = std::move(session);
  } else if (auto env = context.var("ZELK_SESSION_ID"); env && !env->empty() && json::is_valid_utf8(*env)) {
    m.session_id = std::move(env);
  }
  // A cursor that does not parse, such as "12x", is treated like an absent one.
  if (auto cursor = context.var("ZELK_TRANSCRIPT_CURSOR")) m.transcript_cursor = parse_u64(*cursor);
  m.checkout_id = scope::checkout_id(root);
  m.checkpoint_id = staged_checkpoint_id(repo);
  m.agent = std::string(agent);
  m.scope_version = kScopeVersion;
  return m;
}

// Sets the stamp on the event, or quarantines the event under root.
std::optional<std::string> stamp_with(const Result<ScopeManifest>& m, const stdfs::path& root, std::string_view kind,
                                      Json& event, const repo::Context& context) {
  std::optional<std::string> reason;
  if (!m) {
    // Covers a checkout that has not opted in. Quarantining under such a root does not opt it in,
    // because opted_in looks for the ignore file, the identity and the intent log, not for the
    // directory alone.
    reason = fmt::format("no scope: {}", m.error().message);
  } else if (auto valid = m->validate(); !valid) {
    reason = fmt::format("invalid scope: {}", fmt::join(valid.error(), "; "));
  }
  // Runs before the event is touched, so the record holds the event without the refused stamp. The
  // append's result is discarded: the caller is given the reason for the refusal whether or not
  // the record was written.
  if (reason) {
    (void)quarantine_event(root, kind, *reason, event, time::epoch_seconds(context.now()));
    return reason;
  }
  // Replaces a scope the event already has. The event must be an object or null, as a string key
  // cannot index other JSON values.
  event["scope"] = m->to_json();
  return std::nullopt;
}

}  // namespace

Result<ScopeManifest> ScopeManifest::capture(const stdfs::path& root, std::string_view agent,
                                             std::optional<std::string> session, const repo::Context& context) {
  // Opened without searching upwards, so a root that merely lies inside another repository does
  // not pick up that repository's staged checkpoint. The handle is local and lives until the
  // capture is done.
  auto repo = detail::open_exact(root.c_str());
  return capture_in(root, repo.get(), agent, std::move(session), context);
}

Result<ScopeManifest> ScopeManifest::capture(const OpenedRepository& opened, std::string_view agent,
                                             std::optional<std::string> session, const repo::Context& context) {
  return capture_in(opened.root, opened.repo.get(), agent, std::move(session), context);
}

Result<ScopeManifest> ScopeManifest::capture_for_checkpoint(const stdfs::path& root, std::string_view agent,
                                                            std::optional<std::string> session,
                                                            std::string checkpoint_id, const repo::Context& context) {
  // The null repository makes the staged record lookup return at once; the caller's id is then set
  // only on a successful stamp, and an error passes through unchanged.
  auto m = capture_in(root, nullptr, agent, std::move(session), context);
  if (m) m->checkpoint_id = std::move(checkpoint_id);
  return m;
}

std::expected<void, std::vector<std::string>> ScopeManifest::validate() const {
  std::vector<std::string> errors;
  // The legacy marker's version 0 falls below this range, so a migrated row's scope would not pass
  // as a captured stamp.
  if (scope_version < 1 || scope_version > kScopeVersion) {
    errors.push_back(fmt::format("scope_version {} outside supported range 1..={}", scope_version, kScopeVersion));
  }
  // Reading the identity file checks only that the id is text, so its shape is tested here: the
  // four-character prefix plus at least four more characters. "rid-123" is refused and "rid-1234"
  // accepted; the digits themselves are not examined.
  if (!repo_id.starts_with("rid-") || repo_id.size() < 8) {
    errors.push_back(fmt::format("repo_id '{}' is not a canonical rid-<hex> id", repo_id));
  }
  if (!checkout_id.starts_with("wtr-") || checkout_id.size() < 8) {
    errors.push_back(fmt::format("checkout_id '{}' is not a canonical wtr-<hex> id", checkout_id));
  }
  // An agent made only of whitespace counts as empty.
  if (text::trim(agent).empty()) errors.push_back("agent is empty");
  if (!errors.empty()) return std::unexpected(std::move(errors));
  return {};
}

Json ScopeManifest::to_json() const {
  Json out = Json::object();
  out["scope_version"] = scope_version;
  out["repo_id"] = repo_id;
  out["checkout_id"] = checkout_id;
  if (session_id) out["session_id"] = *session_id;
  if (checkpoint_id) out["checkpoint_id"] = *checkpoint_id;
  if (parent_checkpoint) out["parent_checkpoint"] = *parent_checkpoint;
  out["agent"] = agent;
  if (transcript_cursor) out["transcript_cursor"] = *transcript_cursor;
  return out;
}

std::string ScopeManifest::to_pretty() const { return json::dump_pretty(to_json()); }

Json legacy_scope() {
  Json out = Json::object();
  out["scope_version"] = 0;
  out["legacy"] = true;
  return out;
}

std::optional<Json> scope_value(const stdfs::path& root, std::string_view agent, std::optional<std::string> session,
                                const repo::Context& context) {
  // A failed capture returns nothing and leaves no quarantine record; only a stamp that was
  // captured and then failed validation is recorded. The event is not known here, so the record
  // carries the stamp in its place.
  auto m = ScopeManifest::capture(root, agent, std::move(session), context);
  if (!m) return std::nullopt;
  if (m->validate()) return m->to_json();
  (void)quarantine_event(root, "scope-invalid", fmt::format("invalid scope for {} event", agent), m->to_json(),
                         time::epoch_seconds(context.now()));
  return std::nullopt;
}

std::optional<std::string> stamp_or_quarantine(const stdfs::path& root, std::string_view kind, std::string_view agent,
                                               std::optional<std::string> session, Json& event,
                                               const repo::Context& context) {
  return stamp_with(ScopeManifest::capture(root, agent, std::move(session), context), root, kind, event, context);
}

std::optional<std::string> stamp_or_quarantine(const OpenedRepository& opened, std::string_view kind,
                                               std::string_view agent, std::optional<std::string> session,
                                               Json& event, const repo::Context& context) {
  return stamp_with(ScopeManifest::capture(opened, agent, std::move(session), context), opened.root, kind, event,
                    context);
}

stdfs::path quarantine_base(const std::optional<std::string>& zelk_home_dir, const std::optional<stdfs::path>& home,
                            const stdfs::path& cwd) {
  if (zelk_home_dir && !zelk_home_dir->empty()) return *zelk_home_dir;
  if (home && !home->empty()) return *home;
  return cwd;
}

stdfs::path quarantine_path(const stdfs::path& base) { return repo::Layout(base).quarantine_events(); }

Result<stdfs::path> quarantine_event(const stdfs::path& base, std::string_view kind, std::string_view reason,
                                     const Json& event, std::uint64_t now) {
  const stdfs::path path = quarantine_path(base);
  Json record = Json::object();
  record["quarantined_at"] = now;
  record["kind"] = std::string(kind);
  record["reason"] = std::string(reason);
  record["event"] = event;
  // The record has to stay on one line, as the log holds one JSON value per line; line breaks
  // inside strings are escaped by the JSON encoding.
  if (auto r = append_record(path, json::dump(record)); !r) return std::unexpected(r.error());
  return path;
}

Result<MigrationCount> migrate_jsonl(const stdfs::path& path) {
  MigrationCount count;
  // Captures the count by reference, so the totals gathered while the log is rewritten are still
  // there for the return below. For an object without scope, a blank line, a broken line and an
  // object with scope, it counts 3 rows and 1 migrated.
  auto transform = [&count](const std::vector<std::string>& lines) {
    std::vector<std::string> out;
    out.reserve(lines.size());
    for (std::string_view line : lines) {
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      if (text::trim(line).empty()) continue;
      ++count.rows;
      auto value = json::parse(line);
      // Broken lines and values such as arrays or numbers are carried over as text, losing at most
      // a trailing carriage return. They count as rows but not as migrated.
      if (!value || !(value->is_object() || value->is_null())) {
        out.emplace_back(line);
        continue;
      }
      // A null row becomes an object holding nothing but the legacy stamp, and counts as migrated.
      if (value->is_null()) {
        *value = Json::object();
      } else if (value->contains("scope")) {
        // Any existing scope, whatever its value, keeps the row from being stamped again, so a
        // second run migrates nothing. The row is still serialised anew, which can change its
        // spacing.
        out.push_back(json::dump(*value));
        continue;
      }
      (*value)["scope"] = legacy_scope();
      ++count.migrated;
      out.push_back(json::dump(*value));
    }
    return out;
  };
  auto done = intent_log::rewrite_log(path, transform);
  if (!done) return std::unexpected(done.error());
  return count;
}

Json schema_json() {
  Json props = Json::object();
  // Each inner pair starts with a string, which makes the JSON library read the outer braces as an
  // object and not as an array of arrays.
  props["scope_version"] = {{"type", "integer"},
                            {"minimum", 0},
                            {"maximum", 1},
                            {"description", "0 = legacy row migrated without recorded scope; 1 = current schema"}};
  // The 16 digits match the length repo_identity asks of short_hex, and the 12 below match
  // checkout_id; change them together.
  props["repo_id"] = {{"type", "string"},
                      {"pattern", "^rid-[0-9a-f]{16}$"},
                      {"description", "Immutable repository id from .zelk/identity.json"}};
  props["checkout_id"] = {
      {"type", "string"}, {"pattern", "^wtr-[0-9a-f]{12}$"}, {"description", "This worktree/checkout"}};
  props["session_id"] = {{"type", type_pair("string")}};
  props["checkpoint_id"] = {{"type", type_pair("string")}};
  props["parent_checkpoint"] = {{"type", type_pair("string")}};
  props["agent"] = {{"type", "string"}, {"minLength", 1}};
  props["transcript_cursor"] = {{"type", type_pair("integer")}};

  Json out = Json::object();
  out["$id"] = "zelk://schema/scope-manifest";
  out["version"] = 1;
  out["type"] = "object";
  // These are the four fields to_json writes unconditionally; the others may be absent.
  out["required"] = Json::array({"scope_version", "repo_id", "checkout_id", "agent"});
  out["properties"] = std::move(props);
  return out;
}

Result<int> scope_command(const ScopeArgs& args, const repo::Context& context, std::ostream& out,
                          std::ostream& err) {
  // Answered before the search for a repository, so the schema can be printed anywhere, and it
  // takes precedence over a migration asked for in the same call.
  if (args.schema) {
    out << json::dump_pretty(schema_json()) << "\n";
    return 0;
  }
  // Searches upwards, unlike capture, so the command also works from a subdirectory; the root
  // found is then what capture opens exactly.
  auto root = discover_root(context.cwd);
  if (!root) {
    err << "zelk scope: not inside a repository — no scope to show\n";
    return 1;
  }
  if (args.migrate) {
    auto count = migrate_jsonl(intent_log::log_path(*root));
    if (!count) return std::unexpected(count.error());
    out << fmt::format("{} migrated {} of {} intent rows to the scope_version:0 legacy marker\n", term::green("✓"),
                       count->migrated, count->rows);
    return 0;
  }
  // Showing the scope can create the identity file in an opted-in checkout. Elsewhere the capture
  // fails, which is reported here with status 1, whereas a migration error above goes back to the
  // caller.
  auto m = ScopeManifest::capture(*root, "user", std::nullopt, context);
  if (!m) {
    err << fmt::format("zelk scope: cannot establish identity: {}\n", m.error().message);
    return 1;
  }
  out << m->to_pretty() << "\n";
  return 0;
}

}  // namespace zelk::scope
