// Reading the goal ledger.

#include "worklog/goals/goals.hpp"

#include <array>
#include <nlohmann/json.hpp>

#include "zelk/repo.hpp"
#include "zelk/fs.hpp"
#include "zelk/json.hpp"
#include "zelk/json_record.hpp"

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

// Every object of a line is read with duplicates refused: a key given twice
// leaves it unclear which value the writer meant.
Result<json::Fields> object(const json::Node& node, std::string_view what) {
  return json::Fields::of(node, what, json::Duplicates::error);
}

#define ZELK_TRY(var, expr)                                  \
  auto var = (expr);                                         \
  if (!var) return std::unexpected(std::move(var.error()))

Result<Requirement> read_requirement(const json::Node& node) {
  ZELK_TRY(f, object(node, "struct Requirement"));
  Requirement r;
  ZELK_TRY(name, f->text("node_name"));
  ZELK_TRY(type, f->text("node_type"));
  ZELK_TRY(must_call, f->opt_text("must_call"));
  r.node_name = std::move(*name);
  r.node_type = std::move(*type);
  r.must_call = std::move(*must_call);
  return r;
}

Result<Decomposition> read_decomposition(const json::Node& node) {
  ZELK_TRY(f, object(node, "struct Decomposition"));
  Decomposition d;
  ZELK_TRY(reqs, f->field("requirements", [](const json::Node& n) { return json::as_list(n, read_requirement); }));
  ZELK_TRY(at, f->u64("decomposed_at"));
  ZELK_TRY(model, f->opt_text("model"));
  d.requirements = std::move(*reqs);
  d.decomposed_at = *at;
  d.model = std::move(*model);
  return d;
}

Result<GoalRun> read_run(const json::Node& node) {
  ZELK_TRY(f, object(node, "struct GoalRun"));
  GoalRun r;
  ZELK_TRY(key, f->text("run_key"));
  ZELK_TRY(label, f->opt_text("label"));
  ZELK_TRY(agent, f->opt_text("agent_id"));
  ZELK_TRY(verdict, f->field("verdict", read_verdict));
  ZELK_TRY(ok, f->u64("ok"));
  ZELK_TRY(total, f->u64("total"));
  ZELK_TRY(commit, f->opt_text("commit"));
  ZELK_TRY(trigger, f->opt_text("trigger"));
  ZELK_TRY(files, f->field_or("files", json::text_list, std::vector<std::string>{}));
  ZELK_TRY(at, f->u64("at"));
  r.run_key = std::move(*key);
  r.label = std::move(*label);
  r.agent_id = std::move(*agent);
  r.verdict = *verdict;
  r.ok = *ok;
  r.total = *total;
  r.commit = std::move(*commit);
  r.trigger = std::move(*trigger);
  r.files = std::move(*files);
  r.at = *at;
  return r;
}

Result<GoalRecord> read_record(const json::Node& node) {
  ZELK_TRY(f, object(node, "struct GoalRecord"));
  GoalRecord g;
  ZELK_TRY(id, f->text("id"));
  ZELK_TRY(text, f->text("text"));
  ZELK_TRY(task_id, f->opt_text("task_id"));
  ZELK_TRY(task_seq, f->opt_u64("task_seq"));
  ZELK_TRY(acceptance, f->field_or("acceptance", json::text_list, std::vector<std::string>{}));
  ZELK_TRY(decomposition, f->opt_field("decomposition", read_decomposition));
  ZELK_TRY(runs, f->field_or(
                     "runs", [](const json::Node& n) { return json::as_list(n, read_run); }, std::vector<GoalRun>{}));
  ZELK_TRY(created, f->u64("created_at"));
  ZELK_TRY(updated, f->u64("updated_at"));
  g.id = std::move(*id);
  g.text = std::move(*text);
  g.task_id = std::move(*task_id);
  g.task_seq = *task_seq;
  g.acceptance = std::move(*acceptance);
  g.decomposition = std::move(*decomposition);
  g.runs = std::move(*runs);
  g.created_at = *created;
  g.updated_at = *updated;
  return g;
}

#undef ZELK_TRY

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
  return read_record(*node);
}

std::vector<GoalRecord> read_ledger(std::string_view text) {
  std::vector<GoalRecord> out;
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
    if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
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
