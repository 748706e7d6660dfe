// The derudur session file as this module records into it: the new document, tasks, ribbon
// entries, and the locked read-change-rename of every update.

#include <chrono>
#include <nlohmann/json.hpp>

#include "derudur/subagent/subagent.hpp"
#include "zelk/fs.hpp"
#include "zelk/json.hpp"
#include "zelk/text.hpp"

namespace zelk::subagent {

namespace {

// Sixteen bytes that truncate adds after the cut, so a shortened text can be that much longer than
// the limit it was given: with kOutputLimit, up to 16,016 bytes.
constexpr std::string_view kTruncatedMarker = "\n\n\xE2\x80\xA6(truncated)";
constexpr std::string_view kEllipsis = "\xE2\x80\xA6";

// Whole seconds since 1970 from the context's clock, not the system's directly; a clock set before
// 1970 gives 0, so stored times are not negative.
std::int64_t now_secs(const repo::Context& ctx) {
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(ctx.now().time_since_epoch()).count();
  return secs < 0 ? 0 : secs;
}

// The longest prefix of at most `limit` bytes that ends on a character boundary.
std::string_view utf8_prefix(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text;
  // The byte at `cut` is the first one dropped. While it is a continuation byte (10xxxxxx), the
  // cut would split a character, so it moves left. With "a…" (61 E2 80 A6) and limit 2, text[2] is
  // 80, so cut becomes 1 and only "a" is kept. The size check above keeps text[cut] in range.
  std::size_t cut = limit;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return text.substr(0, cut);
}

// Accepts an id only as a non-negative integer, held by the JSON library as signed or unsigned. A
// negative, fractional or textual id gives nothing, so such a task is neither counted when
// numbering nor matched on completion.
std::optional<std::uint64_t> task_id_of(const Json& task) {
  if (!task.is_object()) return std::nullopt;
  auto it = task.find("id");
  if (it == task.end()) return std::nullopt;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  if (it->is_number_integer() && it->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(it->get<std::int64_t>());
  return std::nullopt;
}

// Appends to the array at `key`, replacing anything that is not an array.
void push_to(Json& document, const char* key, Json element) {
  // operator[] creates a missing key as null, so the check below covers both an absent key and one
  // of the wrong type. The document must be an object here; load and new_document see to that.
  Json& slot = document[key];
  if (!slot.is_array()) slot = Json::array();
  slot.push_back(std::move(element));
}

Json ribbon_entry(std::int64_t at, Json event) {
  Json entry = Json::object();
  entry["at"] = at;
  entry["event"] = std::move(event);
  return entry;
}

// Builds the document for a session that has no file yet. The tasks array starts empty, so
// record_dispatch gives its first task the id 1.
Json new_document(const repo::Context& ctx, std::string_view session_id, std::int64_t now) {
  Json doc = Json::object();
  doc["id"] = std::string(session_id);
  const auto agent = ctx.var("ZELK_AGENT_ID");
  doc["objective"] = agent && !agent->empty() ? "Direct " + *agent + " session" : std::string("Direct agent dispatches");
  doc["status"] = "running";
  Json projects = Json::array();
  if (auto root = ctx.var("ZELK_REPO_ROOT"); root && !root->empty()) {
    // Trailing slashes are dropped so that the last component can be the label: "/home/u/app/"
    // gives "app". A lone "/" is kept by the size check, leaves an empty label after its slash,
    // and falls back to "Direct agent".
    std::string_view trimmed = *root;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.remove_suffix(1);
    const auto slash = trimmed.rfind('/');
    std::string label(slash == std::string_view::npos ? trimmed : trimmed.substr(slash + 1));
    if (label.empty() || label == "." || label == ".." || !json::is_valid_utf8(label)) label = "Direct agent";
    Json project = Json::object();
    // The root is stored with its trailing slashes; only the label uses the trimmed form.
    project["root"] = json::utf8_lossy(*root);
    project["label"] = label;
    projects.push_back(std::move(project));
  }
  doc["projects"] = std::move(projects);
  doc["tasks"] = Json::array();
  Json ready = Json::object();
  ready["kind"] = "plan_ready";
  doc["ribbon"] = Json::array({ribbon_entry(now, std::move(ready))});
  doc["chat"] = Json::array();
  // These keys are written as explicit nulls, so they are present in the document from the start.
  for (const char* key : {"pending_assistant_blocks", "pending_tool_results", "brain_backend", "cli_session_id",
                          "pending_question", "pending_plan"}) {
    doc[key] = nullptr;
  }
  doc["created_at"] = now;
  doc["updated_at"] = now;
  return doc;
}

// The session's document as it stands under the writers' lock.
enum class Stored { missing, unreadable, document };
struct Loaded {
  Stored state = Stored::missing;
  Json document;
};

Loaded load(const stdfs::path& path) {
  auto text = fs::read_file(path);
  // Only a not-found error counts as missing. Any other read failure, such as denied permission,
  // means there may be a document there, and creating a new one would overwrite it.
  if (!text) return {text.error().reason == Reason::not_found ? Stored::missing : Stored::unreadable, {}};
  auto parsed = json::parse(*text);
  // A document that does not read is the desktop program's to mend: it is never replaced.
  if (!parsed || !parsed->is_object()) return {Stored::unreadable, {}};
  return {Stored::document, std::move(*parsed)};
}

// The lock sits on a separate file because each write renames a new file over the session file; a
// lock on the session file itself would stay with the replaced one and no longer exclude the next
// writer.
Result<fs::FileLock> lock_session(const stdfs::path& path) {
  return fs::FileLock::acquire(stdfs::path(path.string() + ".lock"));
}

}  // namespace

bool is_plain_session_id(std::string_view id) {
  if (id.empty() || id == "." || id == "..") return false;
  if (!json::is_valid_utf8(id)) return false;
  for (char c : id) {
    // A slash would lead into another directory, and a zero byte would end the name early once the
    // path is passed on as a C string.
    if (c == '/' || c == '\0') return false;
  }
  return true;
}

std::optional<std::string> session_from(const repo::Context& ctx) {
  auto id = ctx.var(kSessionVar);
  if (!id || !is_plain_session_id(*id)) return std::nullopt;
  return id;
}

std::optional<stdfs::path> session_path(const repo::Context& ctx, std::string_view session_id) {
  // The id is checked again here because the recording functions take it as a parameter and need
  // not have got it from session_from.
  if (!ctx.home || !is_plain_session_id(session_id)) return std::nullopt;
  return repo::HomeLayout(*ctx.home).derudur_sessions() / (std::string(session_id) + ".json");
}

// Reads without the lock: a write replaces the file by rename, so a reader sees either the old
// document or the new one, whole. Unlike load, it accepts JSON that is not an object, and the
// caller has to check.
std::optional<std::pair<stdfs::path, Json>> read_session(const repo::Context& ctx, std::string_view session_id) {
  auto path = session_path(ctx, session_id);
  if (!path) return std::nullopt;
  auto text = fs::read_file(*path);
  if (!text) return std::nullopt;
  auto parsed = json::parse(*text);
  if (!parsed) return std::nullopt;
  return std::pair{*path, std::move(*parsed)};
}

Result<void> write_session(const stdfs::path& path, const Json& document) {
  if (!path.has_parent_path()) return fail("no parent dir");
  return fs::write_json_pretty(path, document);
}

std::string truncate(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return std::string(text);
  std::string out(utf8_prefix(text, limit));
  out += kTruncatedMarker;
  return out;
}

std::string first_line(std::string_view text, std::size_t limit) {
  const std::string_view line = text.substr(0, text.find('\n'));
  const std::string_view trimmed = text::trim(line);
  // Agent output may begin with blank lines: "\n\nDone" has an empty first line and gives "Done".
  // On this path the result may hold several lines and the longer truncation marker.
  if (trimmed.empty()) return truncate(text::trim(text), limit);
  if (trimmed.size() <= limit) return std::string(trimmed);
  std::string out(utf8_prefix(trimmed, limit));
  out += kEllipsis;
  return out;
}

std::optional<std::uint64_t> record_dispatch(const repo::Context& ctx, std::string_view session_id,
                                             const Dispatch& dispatch) {
  auto path = session_path(ctx, session_id);
  if (!path) return std::nullopt;
  // The lock is taken before the file is read and is held by this local until the function
  // returns. Reading first would let two dispatches see the same highest id and hand out the same
  // number.
  auto lock = lock_session(*path);
  if (!lock) return std::nullopt;
  Loaded loaded = load(*path);
  if (loaded.state == Stored::unreadable) return std::nullopt;
  if (loaded.state == Stored::missing) {
    loaded.document = new_document(ctx, session_id, now_secs(ctx));
    // The new document is written before the task is added, so if the second write fails the file
    // exists with an empty task list.
    if (!write_session(*path, loaded.document)) return std::nullopt;
  }
  Json& doc = loaded.document;
  const std::int64_t now = now_secs(ctx);

  // The new id is one above the highest present: ids 1, 2 and 7 give 8. Gaps are not filled, so
  // the number of a removed lower task is not used again.
  std::uint64_t next = 1;
  if (auto tasks = doc.find("tasks"); tasks != doc.end() && tasks->is_array()) {
    for (const Json& t : *tasks) {
      if (auto id = task_id_of(t); id && *id >= next) next = *id + 1;
    }
  }
  // The task takes the root of the first project; it stays empty when the document has no project
  // or that root is not text.
  std::string project_root;
  if (auto projects = doc.find("projects"); projects != doc.end() && projects->is_array() && !projects->empty()) {
    const Json& first = (*projects)[0];
    if (first.is_object()) {
      if (auto root = first.find("root"); root != first.end() && root->is_string()) project_root = root->get<std::string>();
    }
  }
  const std::string channel = "subagent-" + std::string(session_id) + "-" + std::to_string(next);

  Json task = Json::object();
  task["id"] = next;
  task["description"] = json::utf8_lossy(dispatch.prompt);
  task["agent_id"] = json::utf8_lossy(dispatch.provider);
  task["depends_on"] = dispatch.depends_on;
  task["status"] = "running";
  task["project_root"] = project_root;
  Json zones = Json::array();
  for (const std::string& z : dispatch.zones) zones.push_back(json::utf8_lossy(z));
  task["zones"] = std::move(zones);
  task["blocked_reason"] = nullptr;
  task["output"] = "";
  task["summary"] = nullptr;
  task["started_at"] = now;
  task["completed_at"] = nullptr;
  task["stream_channel"] = channel;
  task["worktree_path"] = nullptr;
  task["a2a_task_id"] = dispatch.a2a_task_id ? Json(json::utf8_lossy(*dispatch.a2a_task_id)) : Json(nullptr);
  // If "tasks" was not an array, it is replaced here, which agrees with the numbering above
  // starting at 1.
  push_to(doc, "tasks", std::move(task));

  Json event = Json::object();
  event["kind"] = "task_dispatched";
  event["task_id"] = next;
  event["agent_id"] = json::utf8_lossy(dispatch.provider);
  event["channel"] = channel;
  push_to(doc, "ribbon", ribbon_entry(now, std::move(event)));
  // Set on each dispatch, so a session whose status had moved on counts as running again.
  doc["status"] = "running";
  doc["updated_at"] = now;
  // The id is returned only after the write succeeded, so a caller that holds one can rely on the
  // task having been stored.
  if (!write_session(*path, doc)) return std::nullopt;
  return next;
}

void record_completion(const repo::Context& ctx, std::string_view session_id, std::uint64_t task_id, int exit_code,
                       std::string_view output) {
  auto path = session_path(ctx, session_id);
  if (!path) return;
  auto lock = lock_session(*path);
  if (!lock) return;
  Loaded loaded = load(*path);
  if (loaded.state != Stored::document) return;
  Json& doc = loaded.document;
  const std::int64_t now = now_secs(ctx);
  // Invalid bytes are replaced before any shortening, because the cut looks for character
  // boundaries and the replacement may change the length.
  const std::string text = json::utf8_lossy(output);

  if (auto tasks = doc.find("tasks"); tasks != doc.end() && tasks->is_array()) {
    for (Json& t : *tasks) {
      // A task without a usable id compares unequal and is passed over. The loop does not stop at
      // a match, so every task with this id is updated.
      if (task_id_of(t) != task_id) continue;
      t["status"] = exit_code == 0 ? "done" : "failed";
      t["output"] = truncate(text, kOutputLimit);
      t["completed_at"] = now;
      // A failed task gets no summary here; its short text goes into the ribbon event below.
      if (exit_code == 0) t["summary"] = first_line(text, kSummaryLimit);
    }
  }
  Json event = Json::object();
  if (exit_code == 0) {
    event["kind"] = "task_completed";
    event["task_id"] = task_id;
    event["exit_code"] = 0;
  } else {
    event["kind"] = "task_failed";
    event["task_id"] = task_id;
    // Exit code 2 with the output "bad flag\nusage" gives "exit 2: bad flag".
    event["error"] = "exit " + std::to_string(exit_code) + ": " + first_line(text, kFailureLimit);
  }
  // The entry is appended even when no task matched the id.
  push_to(doc, "ribbon", ribbon_entry(now, std::move(event)));
  doc["updated_at"] = now;
  // A completion that cannot be written is dropped: the run's status does not depend on it.
  if (auto written = write_session(*path, doc); !written) return;
}

}  // namespace zelk::subagent
