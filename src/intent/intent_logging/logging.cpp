/*
 * Builds one intent row from the caller's arguments and surroundings and carries it to the log.
 * Both interactive writers take the same path: fill the row, render it to JSON, have the scope
 * stamp accept or refuse that JSON, copy the scope back into the row, append the row, then leave
 * the marker and push. A refusal or failure returns early, so marker and push follow a successful
 * append. The JSON is moved into the result once nothing else reads it. The import and merge
 * builders fill a row and touch no file.
 */
#include "intent/intent_logging/logging.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ostream>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include "intent/agent_session/agent_session.hpp"
#include "intent/edit_reason/edit_reason.hpp"
#include "intent/intent_log/intent_log.hpp"
#include "intent/intent_query/intent_query.hpp"
#include "intent/scope/repo_identity.hpp"
#include "intent/scope/scope.hpp"
#include "zelk/fs.hpp"
#include "zelk/text.hpp"
#include "zelk/repo.hpp"
#include "zelk/time.hpp"

namespace zelk::intent_logging {
namespace {

namespace stdfs = std::filesystem;

bool is_blank(std::string_view v) { return text::trim(v).empty(); }

constexpr std::string_view kPrefix = "zelk log-intent: ";

// Whitespace alone counts as not given. The value comes back untrimmed, so a caller that wants it
// trimmed, as for the subagent id, does so itself.
std::optional<std::string> non_blank(const std::optional<std::string>& v) {
  if (v && !is_blank(*v)) return v;
  return std::nullopt;
}

// Flattens the values in order and drops empty parts: " src/a.rs , src/b.rs" gives two paths, ",,
// ," gives none.
std::vector<std::string> split_writes(const std::vector<std::string>& values) {
  std::vector<std::string> out;
  for (std::string_view value : values) {
    while (true) {
      const std::size_t comma = value.find(',');
      const std::string_view part = text::trim(value.substr(0, comma));
      if (!part.empty()) out.emplace_back(part);
      // Leave before stepping over the comma: npos + 1 wraps to 0, so the view would stay as it is
      // and the loop would not end.
      if (comma == std::string_view::npos) break;
      value.remove_prefix(comma + 1);
    }
  }
  return out;
}

// Without an email neither field is set, so a handle does not stand alone in a row.
void put_developer(intent_log::IntentRow& row, const dev_identity::DevIdentity& dev) {
  if (dev.email.empty()) return;
  row.developer = dev.email;
  row.developer_handle = dev.handle;
}

// The stamp puts the scope manifest into the stored form; the row takes it from there.
void take_scope(intent_log::IntentRow& row, const Json& stored) {
  if (auto it = stored.find("scope"); it != stored.end()) row.scope = *it;
}

// The marker is a hint that an intent was logged, not a record: it is left
// alone when it already says so, and otherwise put in place whole (a
// temporary file renamed over it) but without waiting for the disk. A link
// at its name is replaced, never followed.
void write_marker(const stdfs::path& root) {
  const stdfs::path marker = marker_path(root);
  // O_NONBLOCK keeps the open from hanging on a FIFO at this name, and O_NOFOLLOW makes it fail on
  // a link; both cases fall through to the write below.
  if (fs::UniqueFd fd(fs::open_retry(marker.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK)); fd) {
    struct stat st {};
    char buf[2] = {};
    // Two bytes are asked for where one is expected, so a file that grew after the fstat reads as
    // 2 and is written anew.
    if (::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 1 && ::read(fd.get(), buf, 2) == 1 &&
        buf[0] == '1')
      return;
  }
  fs::WriteOptions options;
  options.durable = false;
  options.create_dirs = false;
  // A marker that cannot be written costs only a repeated reminder: the row is in the log.
  [[maybe_unused]] const auto written = fs::write_bytes(marker, "1", options);
}

}  // namespace

stdfs::path marker_path(const stdfs::path& root) { return repo::Layout(root).intent_logged_marker(); }

LogIntentResult log_intent(const LogIntentArgs& args, const repo::Context& context, std::ostream& err,
                           const intent_seams::IntentServices& services) {
  LogIntentResult result;
  const std::uint64_t now = time::epoch_seconds(context.now());
  // Checked before the repository is opened, so a blank intent leaves the edit reason, the log and
  // the quarantine alone.
  if (is_blank(args.intent)) {
    err << kPrefix << "empty intent, nothing logged\n";
    result.outcome = LogIntentOutcome::empty_intent;
    return result;
  }
  // The repository is opened once: its root, the developer and the stamp
  // all come from this one handle, kept open for the next row logged from
  // the same place.
  const scope::OpenedRepository* opened = scope::open_repository_reused(context.cwd);
  std::optional<stdfs::path> root;
  // A set root implies that opened is not null; the stamp below relies on this when it
  // dereferences opened.
  if (opened && !opened->root.empty()) root = opened->root;

  std::string agent_id = "hook_auto";
  if (auto agent = context.var("ZELK_AGENT"); agent && !agent->empty()) agent_id = std::move(*agent);

  std::string intent = args.intent;
  std::optional<std::string> change;
  std::optional<std::uint64_t> why_stated_at;
  std::optional<std::string> reason_session;
  const std::optional<std::string> file = args.file && !args.file->empty() ? args.file : std::nullopt;
  // Reasons live in `.zelk/`; a checkout without it has none, and taking one
  // must not create the directory that opts the checkout in.
  std::error_code ec;
  // The error_code overload makes a failed lookup read as "no directory" instead of throwing out
  // of the writer.
  if (root && file && stdfs::is_directory(repo::Layout(*root).dir(), ec)) {
    if (auto reason = edit_reason::take(*root, *file, now)) {
      // The given text moves to change before the recorded reason replaces it: "Edit src/a.rs"
      // becomes the change and "bound the retry loop" the intent.
      change = intent;
      intent = reason->why;
      why_stated_at = reason->at;
      reason_session = reason->session;
    }
  }

  intent_log::IntentRow row;
  row.agent_id = agent_id;
  row.intent = intent;
  row.timestamp = now;
  row.source = args.source.value_or("hook_auto");
  if (change) {
    row.change = *change;
    // Set together with change above, so the dereference holds whenever change does.
    row.why_stated_at = *why_stated_at;
  }
  row.file = file;
  row.writes_paths = split_writes(args.writes);
  if (args.tool && !args.tool->empty()) row.tool = *args.tool;

  // The session comes from the argument first, then from the edit reason, then from the context.
  // The reason goes before the context because it names the session in which the why was stated.
  std::optional<std::string> session = non_blank(args.session);
  if (!session) session = reason_session;
  if (!session) session = agent_session::current(context);
  row.session_id = session;

  if (auto type = non_blank(args.type)) {
    // An unknown type costs the row its classification, not its place in the log: the message goes
    // to err and intent_type stays unset.
    if (auto canonical = intent_query::canonicalize_intent_type(*type)) {
      row.intent_type = *canonical;
    } else {
      err << kPrefix << intent_query::invalid_intent_type_message(*type) << "\n";
    }
  } else {
    err << kPrefix
        << fmt::format("no --type given, so this entry joins no classification view. One of: {}",
                       fmt::join(intent_query::kIntentTypes, ", "))
        << "\n";
  }

  // A subagent type given without an id is dropped; an id without a type gets the type "subagent".
  if (auto sub = non_blank(args.subagent_id)) {
    row.subagent_id = std::string(text::trim(*sub));
    const auto sub_type = non_blank(args.subagent_type);
    row.subagent_type = sub_type ? std::string(text::trim(*sub_type)) : std::string("subagent");
  }
  put_developer(row, dev_identity::dev_identity_in(opened ? opened->repo.get() : nullptr));
  // Rendered before the stamp, so a refused row can be quarantined whole while row itself still
  // lacks a scope.
  Json stored = intent_log::stored_json(row);

  if (!root) {
    auto q = scope::quarantine_event(scope::quarantine_base(context.var("ZELK_HOME_DIR"), context.home, context.cwd),
                                     "intent", "no repository discovered from cwd", stored, now);
    // Moved only after quarantine_event has read it; the caller gets the row even when the
    // quarantine failed.
    result.row = std::move(stored);
    if (!q) {
      err << kPrefix << "no repository here and quarantine failed: " << q.error().message << "\n";
      result.outcome = LogIntentOutcome::quarantine_failed;
      result.error = q.error().message;
      return result;
    }
    err << kPrefix << "no repository here — intent quarantined to " << q->string() << "\n";
    result.outcome = LogIntentOutcome::no_repository;
    result.quarantine_file = *q;
    return result;
  }

  // Returns the reason when the row is refused; otherwise stored now holds the scope.
  if (auto refused = scope::stamp_or_quarantine(*opened, "intent", agent_id, session, stored, context)) {
    err << kPrefix << *refused << " — intent quarantined, not logged\n";
    result.outcome = LogIntentOutcome::quarantined;
    result.quarantine_file = scope::quarantine_path(*root);
    result.error = *refused;
    result.row = std::move(stored);
    return result;
  }
  // The append writes row, not stored, so without this copy the logged line would lack the scope
  // that the result and the push carry.
  take_scope(row, stored);
  if (auto appended = intent_log::append(*root, row); !appended) {
    err << kPrefix << "write failed: " << appended.error().message << "\n";
    result.outcome = LogIntentOutcome::write_failed;
    result.error = appended.error().message;
    result.row = std::move(stored);
    return result;
  }
  write_marker(*root);
  // The pusher gets the stamped JSON, so this has to come before the move into the result.
  if (services.pusher) services.pusher->push(*root, stored);
  result.outcome = LogIntentOutcome::logged;
  result.row = std::move(stored);
  return result;
}

// Takes the working directory itself as the root, with no search for a repository above it, and
// reports through the result instead of a stream.
McpLogIntentResult mcp_log_intent(const McpLogIntentArgs& args, const repo::Context& context,
                                  const intent_seams::IntentServices& services) {
  McpLogIntentResult result;
  // Read by the Gemini extension; best effort, as the row below is what counts.
  [[maybe_unused]] const auto gemini = fs::write_bytes(repo::Layout(context.cwd).agent_note(), args.intent);
  std::optional<std::string> type;
  if (auto given = non_blank(args.intent_type)) {
    type = intent_query::canonicalize_intent_type(*given);
    if (!type) result.type_warning = intent_query::invalid_intent_type_message(*given);
  }
  const std::optional<std::string> session = agent_session::current(context);

  intent_log::IntentRow row;
  row.agent_id = args.agent_id;
  row.intent = args.intent;
  row.timestamp = time::epoch_seconds(context.now());
  row.session_id = session;
  // Sealing comes before the row is rendered, so the block and key ids are in the JSON that is
  // stamped, quarantined or pushed. Without a sealer, or without a block from it, the row goes on
  // unsigned.
  if (services.sealer) {
    intent_seams::SealRequest request{args.agent_id, args.intent, type, session, args.writes};
    if (auto block = services.sealer->seal(context.cwd, request)) {
      row.signed_block_id = block->block_id;
      row.key_id = block->key_id;
      // A block may come without a transparency log entry; the three rekor fields are then left
      // out together.
      if (block->rekor) {
        row.rekor_uuid = block->rekor->uuid;
        row.rekor_log_index = block->rekor->log_index;
        row.rekor_url = block->rekor->url;
      }
    }
  }
  row.intent_type = type;
  if (services.active_task) {
    if (auto task = services.active_task->resolve()) {
      row.task_id = task->task_id;
      row.task_seq = task->task_seq;
    }
  }
  Json stored = intent_log::stored_json(row);

  // This affects the scope alone: the row's session_id remains the context's session even when the
  // caller names another one for the stamp.
  const std::optional<std::string> stamp_session = args.stamp_session ? args.stamp_session : session;
  if (auto refused = scope::stamp_or_quarantine(context.cwd, "intent", args.agent_id, stamp_session, stored, context)) {
    result.outcome = LogIntentOutcome::quarantined;
    result.error = *refused;
    result.row = std::move(stored);
    return result;
  }
  take_scope(row, stored);
  if (auto appended = intent_log::append(context.cwd, row); !appended) {
    result.outcome = LogIntentOutcome::write_failed;
    result.error = appended.error().message;
    result.row = std::move(stored);
    return result;
  }
  write_marker(context.cwd);
  if (services.pusher) services.pusher->push(context.cwd, stored);
  result.outcome = LogIntentOutcome::logged;
  result.row = std::move(stored);
  return result;
}

// The timestamp is the time of the prompt, not of the import, so imported rows keep their place in
// history.
intent_log::IntentRow import_row(std::string_view agent_id, const ImportedPrompt& prompt,
                     const dev_identity::DevIdentity& developer) {
  intent_log::IntentRow row;
  row.agent_id = std::string(agent_id);
  row.intent = prompt.text;
  row.timestamp = prompt.at;
  row.source = "import";
  row.kind = "prompt";
  row.session_id = prompt.session_id;
  row.imported_from = fmt::format("{} session {}", prompt.dialect, prompt.session_id);
  row.branch = prompt.branch;
  put_developer(row, developer);
  return row;
}

// The slug becomes the task id under "work/": "fix-login" gives "work/fix-login".
intent_log::IntentRow work_merge_row(std::string_view intent, std::string_view slug, std::uint64_t now) {
  intent_log::IntentRow row;
  row.agent_id = "zelk-work";
  row.intent = std::string(intent);
  row.intent_type = "Merge";
  row.timestamp = now;
  row.source = "zelk work merge";
  row.task_id = fmt::format("work/{}", slug);
  return row;
}

}  // namespace zelk::intent_logging
