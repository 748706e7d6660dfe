// Run records and the append-only run log.

#include <algorithm>

#include "internal.hpp"
#include "zelk/fs.hpp"
#include "zelk/json.hpp"
#include "zelk/json_record.hpp"
#include "zelk/repo.hpp"
#include "zelk/uuid.hpp"
#include "zelk_loop/run_log.hpp"

namespace zelk_loop {

namespace {

namespace json = zelk::json;
using json::Need;

// Turns run records into JSON and back, and keeps them one per line in a log file. A run starts
// with RunRecord::begin, gathers its nodes through push, which keeps the counters in step, and is
// written by RunLedger::append. RunLedger::list reads the file back through read_run_record and
// puts the latest start first. Reading and writing share the same Record tables, so a key changed
// there changes in both directions, and lines already in a log must still match the table to be
// listed.
const json::Record<RunNode>& node_record() {
  static const json::Record<RunNode> record{
      {.type_name = "struct RunNode", .array_form = true},
      {json::field("id", &RunNode::id, json::as_text, Need::required),
       json::field("title", &RunNode::title, json::as_text, Need::required),
       json::field("outcome", &RunNode::outcome, json::as_text, Need::required),
       json::nullable("commit", &RunNode::commit, json::as_text),
       json::nullable("detail", &RunNode::detail, json::as_text)}};
  return record;
}

Result<RunNode> node_from(const json::Node& n) { return node_record().read(n); }
// Reader for the nodes member; NodesJson is its counterpart for writing. Both go through
// node_record, so a node has the same form inside a run as it has from run_node_to_json.
Result<std::vector<RunNode>> nodes_from(const json::Node& n) { return json::as_list(n, node_from); }

struct NodesJson {
  Json operator()(const std::vector<RunNode>& nodes) const {
    Json a = Json::array();
    for (const auto& n : nodes) a.push_back(node_record().write(n));
    return a;
  }
};

const json::Record<RunRecord>& run_record() {
  // Built on the first call and shared from then on; the language makes this initialisation
  // thread-safe.
  static const json::Record<RunRecord> record{
      {.type_name = "struct RunRecord", .array_form = true},
      {json::field("id", &RunRecord::id, json::as_text, Need::required),
       json::field("runner", &RunRecord::runner, json::as_text, Need::required),
       json::nullable("crew", &RunRecord::crew, json::as_text),
       json::nullable("goal", &RunRecord::goal, json::as_text),
       json::field("jobs", &RunRecord::jobs, json::as_u64, Need::required),
       json::field("started_at", &RunRecord::started_at, json::as_i64, Need::required),
       json::nullable("ended_at", &RunRecord::ended_at, json::as_i64),
       json::field("attempted", &RunRecord::attempted, json::as_u64, Need::required),
       json::field("completed", &RunRecord::completed, json::as_u64, Need::required),
       json::field("failed", &RunRecord::failed, json::as_u64, Need::required),
       json::field("nodes", &RunRecord::nodes, nodes_from, Need::required, NodesJson{})}};
  return record;
}

}  // namespace

RunRecord RunRecord::begin(std::string runner, std::optional<std::string> crew, std::optional<std::string> goal,
                           std::uint64_t jobs, std::int64_t started_at) {
  RunRecord r;
  // The first group of a UUID's text is eight hex digits, so an id looks like "run-3f2a9c01".
  r.id = "run-" + zelk::uuid::v4().substr(0, 8);
  r.runner = std::move(runner);
  r.crew = std::move(crew);
  r.goal = std::move(goal);
  // Zero jobs is recorded as one.
  r.jobs = jobs == 0 ? 1 : jobs;
  r.started_at = started_at;
  return r;
}

// An outcome outside the four named here raises attempted alone, so completed and failed need not
// add up to it: "merged", "rolled-back" and "skipped" give 3 attempted, 1 completed and 1 failed.
// Adding to nodes directly would leave the counters behind.
void RunRecord::push(RunNode node) {
  ++attempted;
  if (node.outcome == "merged" || node.outcome == "completed") ++completed;
  else if (node.outcome == "failed" || node.outcome == "rolled-back") ++failed;
  nodes.push_back(std::move(node));
}

// A run without an end has no duration. An end before the start, as after a clock change, gives 0:
// started at 100 and ended at 90 is not -10.
std::optional<std::int64_t> RunRecord::duration_secs() const {
  if (!ended_at) return std::nullopt;
  return std::max<std::int64_t>(*ended_at - started_at, 0);
}

Json run_record_to_json(const RunRecord& record) { return run_record().write(record); }
Json run_node_to_json(const RunNode& node) { return node_record().write(node); }

Result<RunRecord> read_run_record(std::string_view text) {
  auto node = json::parse_node(text);
  if (!node) return std::unexpected(node.error());
  return run_record().read(*node);
}

RunLedger RunLedger::at(const std::filesystem::path& repo_root) {
  return RunLedger(zelk::repo::Layout(repo_root).crew_runs());
}

// A file that cannot be read gives an empty list, and a line that does not parse as a record is
// skipped, so one damaged line does not hide the other runs.
std::vector<RunRecord> RunLedger::list() const {
  std::vector<RunRecord> out;
  auto text = zelk::fs::read_file(path_);
  if (!text) return out;
  std::string_view rest = *text;
  while (!rest.empty()) {
    const auto nl = rest.find('\n');
    // Without a further newline nl is npos and substr takes all that is left, so an unterminated
    // last line is still read.
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.find_first_not_of(" \t\r\n\v\f") == std::string_view::npos) continue;
    if (auto r = read_run_record(line)) out.push_back(std::move(*r));
  }
  // Runs with the same start keep the order in which they were appended.
  std::ranges::stable_sort(out, [](const RunRecord& a, const RunRecord& b) { return a.started_at > b.started_at; });
  return out;
}

Result<void> RunLedger::append(const RunRecord& record) const {
  if (auto made = zelk::fs::create_directories(path_.parent_path()); !made) return std::unexpected(made.error());
  zelk::fs::AppendOptions options;
  options.mode = 0666;
  // list splits the file at newlines, so a record has to stay on one line; an indented dump would
  // break it into pieces that do not parse.
  return zelk::fs::append_line(path_, json::dump(run_record_to_json(record)), options);
}

}  // namespace zelk_loop
