// Reading the goal ledger.

#include "worklog/goals/goals.hpp"

#include <array>
#include <nlohmann/json.hpp>

#include "zelk/repo.hpp"
#include "zelk/fs.hpp"
#include "zelk/json.hpp"
#include "zelk/json_record.hpp"
#include "zelk/text.hpp"

namespace zelk::goals {

namespace stdfs = std::filesystem;

namespace model {

namespace {

struct VerdictName {
  Verdict verdict;
  std::string_view json;
  std::string_view display;
};
constexpr std::array<VerdictName, 4> kVerdicts{{
    {Verdict::Verified, "verified", "Verified"},
    {Verdict::Partial, "partial", "Partial"},
    {Verdict::NotWired, "not_wired", "NotWired"},
    {Verdict::Unknown, "unknown", "Unknown"},
}};
constexpr std::array<std::string_view, 4> kVerdictWords{"verified", "partial", "not_wired", "unknown"};

const VerdictName& name_of(Verdict v) {
  for (const auto& n : kVerdicts)
    if (n.verdict == v) return n;
  return kVerdicts.back();
}

Result<Verdict> read_verdict(const json::Node& node) {
  auto word = json::as_variant(node, kVerdictWords);
  if (!word) return std::unexpected(word.error());
  return *verdict_from_json(*word);
}

using json::Need;

// Every object of a line is read with duplicates refused, unknown keys
// included: a key given twice leaves it unclear which value the writer meant.
constexpr json::RecordShape shape(std::string_view type_name) {
  return {.type_name = type_name, .refuse_every_repeat = true};
}

template <class R>
Json list_of(const json::Record<R>& record, const std::vector<R>& values) {
  Json out = Json::array();
  for (const R& v : values) out.push_back(record.write(v));
  return out;
}

const json::Record<Requirement>& requirement_record() {
  static const json::Record<Requirement> table{
      shape("struct Requirement"),
      {json::field("node_name", &Requirement::node_name, json::as_text, Need::required),
       json::field("node_type", &Requirement::node_type, json::as_text, Need::required),
       json::nullable("must_call", &Requirement::must_call, json::as_text)}};
  return table;
}

Result<Requirement> read_requirement(const json::Node& node) { return requirement_record().read(node); }

const json::Record<Decomposition>& decomposition_record() {
  static const json::Record<Decomposition> table{
      shape("struct Decomposition"),
      {json::field(
           "requirements", &Decomposition::requirements,
           [](const json::Node& n) { return json::as_list(n, read_requirement); }, Need::required,
           [](const std::vector<Requirement>& list) { return list_of(requirement_record(), list); }),
       json::field("decomposed_at", &Decomposition::decomposed_at, json::as_u64, Need::required),
       json::nullable("model", &Decomposition::model, json::as_text)}};
  return table;
}

Result<Decomposition> read_decomposition(const json::Node& node) { return decomposition_record().read(node); }

const json::Record<GoalRun>& run_record() {
  static const json::Record<GoalRun> table{
      shape("struct GoalRun"),
      {json::field("run_key", &GoalRun::run_key, json::as_text, Need::required),
       json::nullable("label", &GoalRun::label, json::as_text),
       json::nullable("agent_id", &GoalRun::agent_id, json::as_text),
       json::field("verdict", &GoalRun::verdict, read_verdict, Need::required, verdict_value),
       json::field("ok", &GoalRun::ok, json::as_u64, Need::required),
       json::field("total", &GoalRun::total, json::as_u64, Need::required),
       json::nullable("commit", &GoalRun::commit, json::as_text),
       json::nullable("trigger", &GoalRun::trigger, json::as_text),
       json::field("files", &GoalRun::files, json::text_list),
       json::field("at", &GoalRun::at, json::as_u64, Need::required)}};
  return table;
}

Result<GoalRun> read_run(const json::Node& node) { return run_record().read(node); }

const json::Record<GoalRecord>& goal_record() {
  static const json::Record<GoalRecord> table{
      shape("struct GoalRecord"),
      {json::field("id", &GoalRecord::id, json::as_text, Need::required),
       json::field("text", &GoalRecord::text, json::as_text, Need::required),
       json::nullable("task_id", &GoalRecord::task_id, json::as_text),
       json::nullable("task_seq", &GoalRecord::task_seq, json::as_u64),
       json::field("acceptance", &GoalRecord::acceptance, json::text_list),
       json::nullable("decomposition", &GoalRecord::decomposition, read_decomposition,
                      [](const Decomposition& d) { return decomposition_record().write(d); }),
       json::field(
           "runs", &GoalRecord::runs, [](const json::Node& n) { return json::as_list(n, read_run); }, Need::optional,
           [](const std::vector<GoalRun>& runs) { return list_of(run_record(), runs); }),
       json::field("created_at", &GoalRecord::created_at, json::as_u64, Need::required),
       json::field("updated_at", &GoalRecord::updated_at, json::as_u64, Need::required)}};
  return table;
}

bool blank(std::string_view line) {
  return line.find_first_not_of(" \t\r\n\v\f") == std::string_view::npos;
}

}  // namespace

std::string_view verdict_json(Verdict v) { return name_of(v).json; }
std::string_view verdict_display(Verdict v) { return name_of(v).display; }
Json verdict_value(Verdict v) { return Json(std::string(verdict_json(v))); }

std::optional<Verdict> verdict_from_json(std::string_view text) {
  for (const auto& n : kVerdicts)
    if (n.json == text) return n.verdict;
  return std::nullopt;
}

Result<GoalRecord> read_line(std::string_view line) {
  auto node = json::parse_node(line);
  if (!node) return std::unexpected(std::move(node.error()));
  return goal_record().read(*node);
}

std::vector<GoalRecord> read_ledger(std::string_view ledger) {
  std::vector<GoalRecord> out;
  for (std::string_view line : zelk::text::split_lines(ledger)) {
    if (blank(line)) continue;
    if (auto record = read_line(line)) out.push_back(std::move(*record));
  }
  return out;
}

}  // namespace model

namespace store {

stdfs::path ledger_path(const stdfs::path& root) { return repo::Layout(root).goal_ledger(); }

std::vector<model::GoalRecord> load(const stdfs::path& root) {
  // A repository file from whoever made the clone: the platform read follows
  // no link under `.zelk`, takes only a regular file and caps the size.
  auto text = fs::read_file(ledger_path(root));
  if (!text || !json::is_valid_utf8(*text)) return {};
  return model::read_ledger(*text);
}

std::vector<model::GoalRecord> for_commit(const stdfs::path& root, std::string_view commit) {
  std::vector<model::GoalRecord> out;
  for (auto& record : load(root)) {
    bool match = false;
    for (const auto& run : record.runs) match = match || (run.commit && *run.commit == commit);
    if (match) out.push_back(std::move(record));
  }
  return out;
}

std::string short_commit(std::string_view commit) { return std::string(commit.substr(0, 12)); }

std::optional<model::GoalRun> proof_for_commit(const stdfs::path& root, std::string_view commit) {
  if (commit.empty()) return std::nullopt;
  const std::string short_form = short_commit(commit);
  for (auto& record : for_commit(root, short_form))
    for (auto& run : record.runs)
      // An empty commit is a prefix of every commit and proves none.
      if (run.commit && !run.commit->empty() &&
          (commit.starts_with(*run.commit) || run.commit->starts_with(short_form)))
        return std::move(run);
  return std::nullopt;
}

}  // namespace store

}  // namespace zelk::goals
