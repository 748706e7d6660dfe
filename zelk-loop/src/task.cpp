// Loop task and lease records: defaults, readers and the written forms.

#include <fmt/format.h>

#include "internal.hpp"
#include "zelk/json.hpp"
#include "zelk/json_record.hpp"
#include "zelk_loop/loop.hpp"

namespace zelk_loop {

namespace detail {

// Defines the JSON form of tasks and leases, together with the small rules on ids and statuses.
// One Record table per type serves both directions: read_task and read_lease parse text into a
// node and hand it to the table, while task_to_json and lease_to_json write through the same
// table. A lease inside a task passes through lease_from_node and lease_to_json, so it looks the
// same there as in a text of its own. The file texts are indented and the reply texts compact.
zelk::Error io_error(std::string message) { return zelk::Error{std::move(message), zelk::Reason::io}; }
zelk::Error io_error(const std::error_code& ec) { return zelk::Error{ec.message(), zelk::Reason::io}; }
zelk::Error invalid_input(std::string message) { return zelk::Error{std::move(message), zelk::Reason::invalid_input}; }
zelk::Error invalid_data(std::string message) { return zelk::Error{std::move(message), zelk::Reason::invalid_data}; }

// An absent value becomes an explicit null, so the key that receives it stays present.
zelk::Json opt_text(const std::optional<std::string>& value) {
  return value ? zelk::Json(*value) : zelk::Json(nullptr);
}

}  // namespace detail

using zelk::json::Node;

// A task of this kind has to carry acceptance criteria to pass execution_gate, unlike a subtask.
std::string default_kind() { return "task"; }
// This is the status ready_view considers for running, so a task that starts with it needs no
// offer.
std::string default_status() { return "submitted"; }
std::string default_priority() { return "medium"; }

// Terminal does not mean successful: of these four only "completed" unblocks the tasks that depend
// on this one.
bool is_terminal(std::string_view status) {
  return status == "completed" || status == "failed" || status == "canceled" || status == "rejected";
}

// Accepts an id only if it cannot lead to another directory when used in a file name. The test for
// ".." looks anywhere in the id, so "a..b" is refused as well.
bool is_safe_task_id(std::string_view id) {
  if (id.empty()) return false;
  // The length 3 is needed: without it the view would end at the NUL, and an id containing a NUL
  // would pass.
  if (id.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos) return false;
  return id.find("..") == std::string_view::npos;
}

// "t-ab12" gives "ab12"; an id without the prefix comes back whole, and "t-" alone gives an empty
// string.
std::string LoopTask::short_id() const {
  if (id.size() >= 2 && id.starts_with("t-")) return id.substr(2);
  return id;
}

// The qualified name is needed, since inside the class is_terminal means this member, which takes
// no argument.
bool LoopTask::is_terminal() const { return zelk_loop::is_terminal(status); }

namespace {

namespace json = zelk::json;
using json::Need;

// All three members are required: a lease without a holder or an expiry is an error and gets no
// default.
const json::Record<Lease>& lease_record() {
  static const json::Record<Lease> record{
      {.type_name = "struct Lease"},
      {
          json::field("holder", &Lease::holder, json::as_text, Need::required),
          json::field("acquired_at", &Lease::acquired_at, json::as_i64, Need::required),
          json::field("expires_at", &Lease::expires_at, json::as_i64, Need::required),
      }};
  return record;
}

// A plain function, so that the task table can name it as the reader of its lease member;
// read_lease uses it too.
Result<Lease> lease_from_node(const Node& node) { return lease_record().read(node); }

// Lets a task's result be any JSON value: it is converted as it stands, with no type demanded.
Result<Json> any_value(const Node& node) { return json::to_json(node); }

// The task record: its 25 keys in their written order; id, title, created_at
// and updated_at must be present, absent members keep their defaults.
const json::Record<LoopTask>& task_record() {
  // The result and lease members need readers of their own; the lease also names its writer, as a
  // Lease is not a plain JSON value. The order of the entries is the order in the file, so moving
  // one changes the written text of each task.
  static const json::Record<LoopTask> record{
      {.type_name = "struct LoopTask"},
      {
          json::field("id", &LoopTask::id, json::as_text, Need::required),
          json::field("title", &LoopTask::title, json::as_text, Need::required),
          json::field("input", &LoopTask::input, json::as_text),
          json::nullable("acceptance_criteria", &LoopTask::acceptance_criteria, json::as_text),
          json::field("task_kind", &LoopTask::task_kind, json::as_text),
          json::nullable("parent_task_id", &LoopTask::parent_task_id, json::as_text),
          json::field("depends_on", &LoopTask::depends_on, json::text_list),
          json::field("status", &LoopTask::status, json::as_text),
          json::field("priority", &LoopTask::priority, json::as_text),
          json::nullable("agent_kind", &LoopTask::agent_kind, json::as_text),
          json::nullable("place", &LoopTask::place, json::as_text),
          json::nullable("branch", &LoopTask::branch, json::as_text),
          json::field("tags", &LoopTask::tags, json::text_list),
          json::nullable("commit_sha", &LoopTask::commit_sha, json::as_text),
          json::nullable("result", &LoopTask::result, any_value),
          json::nullable("error_message", &LoopTask::error_message, json::as_text),
          json::nullable("assignee", &LoopTask::assignee, json::as_text),
          json::nullable("lease", &LoopTask::lease, lease_from_node, lease_to_json),
          json::nullable("remote_id", &LoopTask::remote_id, json::as_text),
          json::nullable("board_task_id", &LoopTask::board_task_id, json::as_text),
          json::nullable("external_source", &LoopTask::external_source, json::as_text),
          json::nullable("external_id", &LoopTask::external_id, json::as_text),
          json::nullable("crew_id", &LoopTask::crew_id, json::as_text),
          json::field("created_at", &LoopTask::created_at, json::as_i64, Need::required),
          json::field("updated_at", &LoopTask::updated_at, json::as_i64, Need::required),
      }};
  return record;
}

}  // namespace

// Text that is not JSON fails in parse_node, and JSON that does not fit the record fails in the
// table; the caller gets either error as the result.
Result<LoopTask> read_task(std::string_view text) {
  auto node = zelk::json::parse_node(text);
  if (!node) return std::unexpected(node.error());
  return task_record().read(*node);
}

Result<Lease> read_lease(std::string_view text) {
  auto node = zelk::json::parse_node(text);
  if (!node) return std::unexpected(node.error());
  return lease_from_node(*node);
}

Json lease_to_json(const Lease& lease) { return lease_record().write(lease); }

Json task_to_json(const LoopTask& task) { return task_record().write(task); }

Result<std::string> task_file_text(const LoopTask& task) { return zelk::json::dump_pretty(task_to_json(task)); }

Result<std::string> lease_file_text(const Lease& lease) { return zelk::json::dump_pretty(lease_to_json(lease)); }

Result<std::string> task_reply_text(const LoopTask& task) { return zelk::json::dump(task_to_json(task)); }

Result<std::string> tasks_reply_text(const std::vector<LoopTask>& tasks) {
  // Starting from an array makes an empty list come out as [] and not as null.
  Json arr = Json::array();
  for (const LoopTask& t : tasks) arr.push_back(task_to_json(t));
  return zelk::json::dump(arr);
}

}  // namespace zelk_loop
