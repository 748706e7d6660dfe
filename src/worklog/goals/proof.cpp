// Goal proofs over checkpoints, and the goals of a task proved on a commit.

#include "worklog/goals/proof.hpp"

#include <git2.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <fmt/format.h>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "board/board.hpp"
#include "code/atlas/atlas.hpp"
#include "code/checkpoint/store.hpp"
#include "code/parser/models.hpp"
#include "zelk/fs.hpp"
#include "zelk/git.hpp"
#include "zelk/json.hpp"
#include "zelk/repo.hpp"
#include "zelk/text.hpp"

namespace zelk::goals {

namespace stdfs = std::filesystem;
using model::Requirement;
using model::Verdict;

namespace proof {

namespace {

// The type plays no part, so "Foo" asked for once as a Function and once as a Class, with the same
// must_call, counts as one requirement.
bool same_call(const Requirement& a, const Requirement& b) { return a.node_name == b.node_name && a.must_call == b.must_call; }

// The lower-case words of a text longer than two bytes, split at every
// character that is not a letter or digit.
std::set<std::string> goal_words(std::string_view goal, const std::optional<std::string>& context) {
  // Goal and context go into one text, so a word from either weighs the same. The space added
  // between them keeps the goal's last word from joining the context's first.
  std::string text = zelk::text::to_lower(goal);
  if (context) text += " " + zelk::text::to_lower(*context);
  std::set<std::string> out;
  std::string word;
  auto end_word = [&] {
    // The length is in bytes: "to" is dropped, while a word of two Cyrillic letters takes four
    // bytes and stays.
    if (word.size() > 2) out.insert(word);
    word.clear();
  };
  for (std::size_t i = 0; i < text.size();) {
    auto ch = zelk::text::utf8_at(text, i);
    // Bytes that are not valid UTF-8 end a word just as punctuation does.
    if (ch.valid && zelk::text::is_alphanumeric(ch.value)) word.append(text.substr(i, ch.length));
    else end_word();
    i += ch.length;
  }
  // The last word has no separator after it and would be lost without this call.
  end_word();
  return out;
}

// Words of an identifier: split at - . : _ and where a capital follows a
// lower-case letter; ASCII capitals lowered.
std::vector<std::string> identifier_words(std::string_view id) {
  // "parseHTTPReply_v2" gives "parse", "httpreply" and "v2": the H follows a lower-case letter and
  // splits, the R follows a capital and does not.
  std::vector<std::string> out;
  std::string word;
  bool prev_lower = false;
  auto end_word = [&] {
    if (!word.empty()) out.push_back(word);
    word.clear();
  };
  for (std::size_t i = 0; i < id.size();) {
    auto ch = zelk::text::utf8_at(id, i);
    std::string_view bytes = id.substr(i, ch.length);
    i += ch.length;
    if (bytes == "-" || bytes == "." || bytes == ":" || bytes == "_") {
      end_word();
      // A separator clears the flag, so a capital right after it starts from an empty word.
      prev_lower = false;
      continue;
    }
    const bool upper = ch.valid && u_isupper(static_cast<UChar32>(ch.value));
    const bool lower = ch.valid && u_islower(static_cast<UChar32>(ch.value));
    if (upper && prev_lower) end_word();
    if (ch.length == 1 && bytes[0] >= 'A' && bytes[0] <= 'Z') word.push_back(static_cast<char>(bytes[0] - 'A' + 'a'));
    else word.append(bytes);
    // Digits are not lower case, so "v2Store" stays one word, "v2store".
    prev_lower = lower;
  }
  end_word();
  return out;
}

// Cleans a model reply: backticks off both ends, a leading "json" as often as
// it repeats, white space.
std::string_view clean_reply(std::string_view reply) {
  while (!reply.empty() && reply.front() == '`') reply.remove_prefix(1);
  while (!reply.empty() && reply.back() == '`') reply.remove_suffix(1);
  while (reply.starts_with("json")) reply.remove_prefix(4);
  // The trim comes last because removing the fence and the "json" tag leaves their line breaks
  // behind: "```json\n[]\n```" becomes "\n[]\n" and then "[]".
  return zelk::text::trim(reply);
}

// The keys named in the format line are the ones decompose_goal_grounded reads back, and it turns
// a must_call of "none" into no call at all. Change the prompt and that parser together.
constexpr std::string_view kSystem =
    "You are the Zelk Semantic Auditor. Break the user's software goal into 3-5 'Semantic Requirements' \u2014 the "
    "specific code that must exist for the goal to be met. \n"
    "Each requirement is: \n"
    "- One specific Logic Node (Function, Class, or Struct) that must exist.\n"
    "- The connection (dependency) it must be wired to.\n"
    "\n"
    "Name requirements after code the goal genuinely needs \u2014 not aspirational extras and not a generic "
    "checklist. When an 'Existing symbols' list of REAL identifiers from this repository is provided, use those "
    "exact names for `node_name` wherever one fits; never coin a synonym for a symbol that already has a name. "
    "Introduce a new name only when the goal needs code that is not yet in the list.\n"
    "\n"
    "Format your response as a valid JSON array of objects: \n"
    "[{\"node_name\": \"string\", \"type\": \"Function|Class|Struct\", \"must_call\": \"node_name_or_none\"}]";

// Carries the same goal, checks, passed, total and verdict keys as a judged outcome, so readers
// need no special case. The "unknown" verdict is what makes prove_task_on_commit leave the run
// unrecorded. With `as_reason` the message goes under "reason" and there is no "error" key.
Json error_result(std::string_view goal, std::string_view message, bool as_reason = false) {
  Json out = Json::object();
  out["goal"] = std::string(goal);
  out["checks"] = Json::array();
  out["passed"] = 0u;
  out["total"] = 0u;
  out["verdict"] = "unknown";
  if (as_reason) out["reason"] = std::string(message);
  else out["error"] = std::string(message);
  return out;
}

// For messages only; runs in the ledger use the 12-byte form from store::short_commit. An id
// shorter than nine bytes is given whole.
std::string first_nine(std::string_view commit) { return std::string(commit.substr(0, 9)); }

}  // namespace

// Of several requirements with the same name and call, the first is kept along with its type.
// Sorting afterwards makes the result independent of the order in which a model happened to list
// them.
std::vector<Requirement> canonical_requirements(std::vector<Requirement> requirements) {
  std::vector<Requirement> kept;
  // The element is moved only after the search has compared it, so no moved-from requirement is
  // ever tested.
  for (auto& r : requirements)
    if (std::none_of(kept.begin(), kept.end(), [&](const Requirement& k) { return same_call(k, r); }))
      kept.push_back(std::move(r));
  std::stable_sort(kept.begin(), kept.end(), [](const Requirement& a, const Requirement& b) {
    if (a.node_name != b.node_name) return a.node_name < b.node_name;
    if (a.must_call != b.must_call) return a.must_call < b.must_call;  // nullopt sorts first
    return a.node_type < b.node_type;
  });
  return kept;
}

// Ranks identifiers by how many of their words occur in the goal or context. For the goal "save
// the ledger", "saveLedger" scores 2 and "load" scores 0; zero scores are still listed, after the
// better ones, while there is room.
std::optional<std::string> symbol_catalog_from(const std::vector<models::AstNode>& nodes, std::string_view goal,
                                               const std::optional<std::string>& context) {
  const auto words = goal_words(goal, context);
  struct Entry {
    std::string id, kind;
    std::size_t score;
  };
  std::vector<Entry> entries;
  // Holds views into `nodes`, which outlives it; the entries make their own copies.
  std::set<std::string_view> seen;
  for (const auto& node : nodes) {
    // The insert both tests for and marks a repeat, so the first node with an identifier supplies
    // the kind shown.
    if (!node.identifier || node.identifier->empty() || !seen.insert(*node.identifier).second) continue;
    std::size_t score = 0;
    // Words of one or two bytes never count, and a word repeated within an identifier counts each
    // time.
    for (const auto& w : identifier_words(*node.identifier))
      if (w.size() > 2 && words.contains(w)) ++score;
    entries.push_back({*node.identifier, node.kind, score});
  }
  // Nothing, rather than an empty text, tells decompose_goal_grounded to leave the symbol section
  // out of the prompt.
  if (entries.empty()) return std::nullopt;
  // Stable, so equal scores keep the order of the nodes and the same input gives the same list.
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.score > b.score; });
  std::string out;
  // The cut at 60 comes after the ranking, so what falls away is the least related.
  for (std::size_t i = 0; i < entries.size() && i < 60; ++i) out += fmt::format("- {} ({})\n", entries[i].id, entries[i].kind);
  return out;
}

// Builds the prompt, asks the model and turns its JSON reply into canonical requirements. No
// provider, a failed call, a reply that is not a JSON array and an array with no usable element
// all give nothing, so callers never receive an empty list.
std::optional<std::vector<Requirement>> decompose_goal_grounded(atlas::ContentProvider* provider, std::string_view goal,
                                                                const std::optional<std::string>& context,
                                                                const std::optional<std::string>& catalog) {
  if (provider == nullptr) return std::nullopt;
  std::string user;
  // Missing and blank context are treated alike: both get the short prompt without the section on
  // recent work.
  std::string_view trimmed = context ? zelk::text::trim(*context) : std::string_view{};
  if (!trimmed.empty())
    user = fmt::format(
        "Goal: {}\n\nRecent work and reasoning (use this to ground the requirements in what is actually being built "
        "\u2014 the specific functions/types touched):\n{}",
        goal, trimmed);
  else
    user = fmt::format("Goal: {}", goal);
  if (catalog)
    user += "\n\nExisting symbols in this repository (most relevant to the goal first \u2014 reuse these exact names "
            "where they fit):\n" +
            *catalog;
  auto reply = provider->generate_content(kSystem, user, kAuditorRole, 0.0);
  if (!reply) return std::nullopt;
  auto parsed = json::parse(clean_reply(*reply));
  // The array must be the top-level value; an object wrapped around it is refused.
  if (!parsed || !parsed->is_array()) return std::nullopt;
  std::vector<Requirement> out;
  for (const Json& e : *parsed) {
    // A bad element is skipped and the rest of the reply is still used.
    if (!e.is_object()) continue;
    auto name = e.find("node_name");
    if (name == e.end() || !name->is_string() || name->get_ref<const std::string&>().empty()) continue;
    Requirement r;
    r.node_name = name->get<std::string>();
    auto type = e.find("type");
    // A missing or non-string type becomes "Logic". The later check only copies the type into its
    // output, so this cannot change a verdict.
    r.node_type = type != e.end() && type->is_string() ? type->get<std::string>() : "Logic";
    auto call = e.find("must_call");
    if (call != e.end() && call->is_string() && !call->get_ref<const std::string&>().empty() && *call != "none")
      r.must_call = call->get<std::string>();
    out.push_back(std::move(r));
  }
  // Runs before the list is returned, so a decomposition is stored already free of repeats and
  // sorted.
  out = canonical_requirements(std::move(out));
  if (out.empty()) return std::nullopt;
  return out;
}

// Adds the symbols of the latest checkpoint to the request. They are a help, not a condition:
// without a repository or a checkpoint at `dir` the model is still asked, with no catalog.
std::optional<std::vector<Requirement>> decompose_goal_with_context(atlas::ContentProvider* provider,
                                                                    const stdfs::path& dir, std::string_view goal,
                                                                    const std::optional<std::string>& context) {
  if (provider == nullptr) return std::nullopt;  // no model: no reason to read a checkpoint
  std::optional<std::string> catalog;
  if (auto repo = git::open(dir, git::Search::exact)) {
    checkpoint::CheckpointStore store(repo->get());
    if (auto latest = store.latest_checkpoints(1); latest && !latest->empty())
      catalog = symbol_catalog_from(latest->front().ast_nodes, goal, context);
  }
  return decompose_goal_grounded(provider, goal, context, catalog);
}

// A requirement passes when its node exists, is not a stub and, if a call is asked for, lists that
// name among its dependencies. With one node built, one a stub and one not connected, passed is 1
// of 3 and the verdict "partial".
Json check_requirements_against(std::string_view goal, const std::vector<Requirement>& requirements,
                                const std::vector<models::AstNode>& nodes) {
  // The first node bearing each identifier is the one judged.
  std::map<std::string_view, const models::AstNode*> first;
  // The keys are views into `nodes`, so the map must not outlive them. try_emplace leaves an
  // earlier entry alone, which is what makes the first node win.
  for (const auto& node : nodes)
    if (node.identifier) first.try_emplace(*node.identifier, &node);
  Json checks = Json::array();
  std::uint64_t passed = 0;
  for (const auto& r : requirements) {
    Json c = Json::object();
    c["node_name"] = r.node_name;
    c["node_type"] = r.node_type;
    c["must_call"] = r.must_call ? Json(*r.must_call) : Json(nullptr);
    auto found = first.find(r.node_name);
    const models::AstNode* node = found == first.end() ? nullptr : found->second;
    bool ok = false;
    // Stays null when no connection was tested: the node is absent, is a stub or needs no call.
    // False means it was tested and not found.
    Json wired = nullptr;
    std::string reason;
    if (node == nullptr) {
      reason = fmt::format("'{}' isn't in the code yet", r.node_name);
    } else if (node->is_stub) {
      reason = fmt::format("'{}' is there but is still an empty placeholder", r.node_name);
    } else if (!r.must_call) {
      ok = true;
      reason = fmt::format("'{}' is built", r.node_name);
    } else {
      // Looks only at the node's own dependencies and compares names exactly; a call reached
      // through another node does not count.
      const bool is_wired = std::any_of(node->dependencies.begin(), node->dependencies.end(),
                                        [&](const models::DependencyUri& d) { return d.name == *r.must_call; });
      wired = is_wired;
      ok = is_wired;
      reason = is_wired ? fmt::format("'{}' is built and connected to '{}'", r.node_name, *r.must_call)
                        : fmt::format("'{}' is built but isn't connected to '{}' yet", r.node_name, *r.must_call);
    }
    // A stub reports exists as true although it does not pass, so readers can tell a placeholder
    // from missing code.
    c["exists"] = node != nullptr;
    c["is_stub"] = node != nullptr && node->is_stub;
    c["wired"] = wired;
    c["passed"] = ok;
    c["reason"] = reason;
    c["file"] = node && node->file_path ? Json(*node->file_path) : Json(nullptr);
    c["line"] = node && node->start_line ? Json(*node->start_line) : Json(nullptr);
    if (ok) ++passed;
    checks.push_back(std::move(c));
  }
  const std::uint64_t total = requirements.size();
  Json out = Json::object();
  out["goal"] = std::string(goal);
  out["checks"] = std::move(checks);
  out["passed"] = passed;
  out["total"] = total;
  // Equality is tested first, so an empty list would come out "verified"; prove_requirements_at
  // turns such lists away before calling. "not_wired" covers every case of zero passes, including
  // one where no node was found.
  out["verdict"] = passed == total ? "verified" : passed > 0 ? "partial" : "not_wired";
  out["error"] = nullptr;
  return out;
}

// Chooses the snapshot to judge and hands its nodes to check_requirements_against. Without a
// commit that is the latest checkpoint; with one, a missing snapshot gives "unknown" and never
// falls back to the latest.
Json prove_requirements_at(const stdfs::path& repo_path, const std::optional<std::string>& commit,
                           std::string_view goal, const std::vector<Requirement>& requirements) {
  if (requirements.empty()) return error_result(goal, kNoRequirements);
  auto repo = git::open(repo_path, git::Search::exact);
  if (!repo) return error_result(goal, kNotARepository, true);
  checkpoint::CheckpointStore store(repo->get());
  std::optional<checkpoint::CheckpointData> data;
  bool nearest = false;
  // The first lookup's result counts as the commit's own snapshot. Only when it finds none is the
  // second tried, and its result is marked as nearest so that the outcome can say so.
  if (commit) {
    data = store.checkpoint_for_commit(*commit);
    if (!data) {
      data = store.get_checkpoint_for_commit(*commit);
      nearest = data.has_value();
    }
    if (!data)
      return error_result(goal,
                          fmt::format("No snapshot of {} to check against \u2014 not judging this one.", first_nine(*commit)));
  } else {
    auto latest = store.latest_checkpoints(1);
    if (!latest || latest->empty()) return error_result(goal, kNoSnapshot);
    data = std::move(latest->front());
  }
  Json out = check_requirements_against(goal, requirements, data->ast_nodes);
  // `nearest` is set only in the branch that has a commit, so reading *commit here is valid.
  if (nearest) {
    out["evidence"] = "nearest_snapshot";
    out["evidence_note"] =
        fmt::format("{} carries no snapshot of its own \u2014 judged against the nearest one instead.", first_nine(*commit));
  }
  return out;
}

// An outcome that is not an object, lacks a verdict or holds another word reads as Unknown, which
// also covers the results of error_result.
Verdict outcome_verdict(const Json& outcome) {
  auto v = outcome.is_object() ? outcome.find("verdict") : outcome.end();
  if (!outcome.is_object() || v == outcome.end() || !v->is_string()) return Verdict::Unknown;
  const auto& word = v->get_ref<const std::string&>();
  if (word == "verified") return Verdict::Verified;
  if (word == "partial") return Verdict::Partial;
  if (word == "not_wired") return Verdict::NotWired;
  return Verdict::Unknown;
}

// A missing, negative, fractional or non-numeric value reads as 0.
std::uint64_t outcome_count(const Json& outcome, std::string_view key) {
  if (!outcome.is_object()) return 0;
  auto v = outcome.find(std::string(key));
  if (v == outcome.end()) return 0;
  // Unsigned comes first because the integer test also accepts unsigned values; a count above the
  // signed 64-bit maximum would turn negative there and be read as 0.
  if (v->is_number_unsigned()) return v->get<std::uint64_t>();
  if (v->is_number_integer() && v->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v->get<std::int64_t>());
  return 0;
}

}  // namespace proof

// Gathers the file of each check that found a node, passed or not, so stubs and unconnected nodes
// are included. A missing node has a null file and adds nothing.
std::vector<std::string> files_from_outcome(const Json& outcome) {
  std::vector<std::string> out;
  if (!outcome.is_object()) return out;
  auto checks = outcome.find("checks");
  if (checks == outcome.end() || !checks->is_array()) return out;
  for (const Json& c : *checks) {
    if (!c.is_object()) continue;
    auto f = c.find("file");
    if (f == c.end() || !f->is_string() || f->get_ref<const std::string&>().empty()) continue;
    // The linear search keeps the order of the checks, which a set would lose.
    if (std::find(out.begin(), out.end(), f->get<std::string>()) == out.end()) out.push_back(f->get<std::string>());
  }
  return out;
}

// Falls back to `cwd` itself when no repository is found above it or the repository has no working
// directory.
stdfs::path discover_repo_root(const stdfs::path& cwd) {
  if (auto repo = git::open(cwd, git::Search::upwards))
    if (auto dir = git::workdir(repo->get())) {
      stdfs::path p = *dir;
      // A path such as "/a/b/" has an empty file name; its parent is "/a/b", the same directory
      // without the slash.
      if (!p.has_filename()) p = p.parent_path();  // libgit2 ends it with a slash
      return p;
    }
  return cwd;
}

namespace active {

namespace {

// A missing, negative or non-integer number gives nothing, and the task remains usable without it.
std::optional<std::uint64_t> seq_of(const Json& task) {
  auto s = task.find("sequence_id");
  if (s == task.end()) return std::nullopt;
  if (s->is_number_unsigned()) return s->get<std::uint64_t>();
  if (s->is_number_integer() && s->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(s->get<std::int64_t>());
  return std::nullopt;
}

// The string id is the one field a row must have. The find may precede the object test because on
// another kind of value it returns end().
std::optional<Task> from_row(const Json& task) {
  auto id = task.find("id");
  if (!task.is_object() || id == task.end() || !id->is_string()) return std::nullopt;
  return Task{id->get<std::string>(), seq_of(task)};
}

// The number after the first "zelk-" of the lower-cased branch name that is
// followed by digits fitting 64 bits.
std::optional<std::uint64_t> branch_number(std::string_view branch) {
  // "feature/ZELK-42-fix" gives 42. In "zelk-x-zelk-7" the first match has no digits, so the
  // search moves on and gives 7.
  const std::string name = zelk::text::to_lower_ascii(branch);
  for (std::size_t at = name.find("zelk-"); at != std::string::npos; at = name.find("zelk-", at + 1)) {
    std::size_t i = at + 5, end = i;
    while (end < name.size() && name[end] >= '0' && name[end] <= '9') ++end;
    if (end == i) continue;
    std::uint64_t value = 0;
    bool fits = true;
    for (; i < end && fits; ++i) {
      const unsigned d = static_cast<unsigned>(name[i] - '0');
      // Tests before multiplying, so the value cannot wrap. With 1844674407370955161 so far, a
      // next digit of 5 gives exactly the 64-bit maximum and fits; a 6 does not.
      if (value > (UINT64_MAX - d) / 10) fits = false;
      else value = value * 10 + d;
    }
    if (fits) return value;
  }
  return std::nullopt;
}

}  // namespace

// A failed board lookup and an unknown reference both give nothing, which lets resolve move on to
// its next source.
std::optional<Task> task_tuple(const repo::Context& ctx, const stdfs::path& root, std::string_view reference) {
  auto task = board::get_task(root, reference, ctx.now());
  if (!task || !*task) return std::nullopt;
  return from_row(**task);
}

// Tries three sources in order: the active-task file, the number in the branch name, then the
// board's tasks in progress. A reference the board does not know falls through to the next source
// instead of ending the search.
std::optional<Task> resolve(const repo::Context& ctx, const stdfs::path& root) {
  if (auto text = fs::read_file(repo::Layout(root).active_task()))
    if (auto ref = zelk::text::trim(*text); !ref.empty())
      if (auto t = task_tuple(ctx, root, ref)) return t;
  if (auto repo = git::open(root, git::Search::exact)) {
    if (git::head_commit(repo->get()))
      if (auto branch = git::head_shorthand(repo->get()); branch && json::is_valid_utf8(*branch))
        if (auto n = branch_number(*branch)) {
          if (auto t = task_tuple(ctx, root, fmt::format("ZELK-{}", *n))) return t;
        }
  }
  // Last resort: the first row the board returns is taken.
  Json tasks = board::list_tasks(root, std::string("in_progress"), 1, ctx.now());
  if (!tasks.is_array() || tasks.empty()) return std::nullopt;
  return from_row(tasks.front());
}

}  // namespace active

namespace build {

namespace {

// The intent of the intent log's last non-blank line, when that line is JSON
// with a string "intent".
std::optional<std::string> last_intent(const stdfs::path& workdir) {
  auto text = fs::read_file(repo::Layout(workdir).intent_log());
  if (!text) return std::nullopt;
  auto lines = zelk::text::split_lines(*text);
  // Walks back from the end, but only past blank lines. If the last written line is malformed or
  // has no intent, the result is nothing; an older intent is not used in its place.
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    if (zelk::text::trim(*it).empty()) continue;
    auto row = json::parse(*it);
    if (!row || !row->is_object()) return std::nullopt;
    auto intent = row->find("intent");
    if (intent == row->end() || !intent->is_string()) return std::nullopt;
    return intent->get<std::string>();
  }
  return std::nullopt;
}

std::optional<std::string> agent_id(const repo::Context& ctx) {
  auto id = ctx.var("ZELK_AGENT_ID");
  // The id goes into a JSON ledger line, so bytes that are not UTF-8 are dropped here and the run
  // is recorded without an agent.
  if (!id || !json::is_valid_utf8(*id)) return std::nullopt;
  return id;
}

}  // namespace

// Finds or makes the task's goals, makes sure each has requirements, judges them against the
// commit's snapshot and records every judged run. Goals and runs live under `ledger_root`; the
// snapshots and the intent log are read from `workdir`. A goal that cannot be decomposed or judged
// is left out of the result without stopping the others.
std::vector<BuildProof> prove_task_on_commit(const repo::Context& ctx, atlas::ContentProvider* provider,
                                             const stdfs::path& ledger_root, const stdfs::path& workdir,
                                             const std::optional<std::string>& task_id, std::string_view title,
                                             std::string_view commit) {
  // A blank id counts as no task, so the goal then comes from the title alone and is not linked.
  const bool has_task = task_id && !zelk::text::trim(*task_id).empty();
  std::vector<model::GoalRecord> goals;
  if (has_task) goals = store::for_task(ledger_root, *task_id);
  // The title matters only when no goal is linked to the task yet; a blank title then ends the
  // call with no proofs.
  if (goals.empty()) {
    const std::string_view name = zelk::text::trim(title);
    if (name.empty()) return {};
    auto goal = store::upsert_by_text(ctx, ledger_root, name);
    if (!goal) return {};
    if (!has_task) {
      goals.push_back(std::move(*goal));
    } else {
      std::optional<std::uint64_t> seq;
      if (auto t = active::task_tuple(ctx, ledger_root, *task_id)) seq = t->seq;
      (void)store::link_task(ctx, ledger_root, goal->id, *task_id, seq);  // best effort: the proof goes on
      // Read again so the list holds the records as the ledger has them after linking; if it is
      // empty there is nothing to prove.
      goals = store::for_task(ledger_root, *task_id);
      if (goals.empty()) return {};
    }
  }
  const auto context = last_intent(workdir);
  const std::string short_commit = store::short_commit(commit);
  std::vector<BuildProof> out;
  for (const auto& goal : goals) {
    std::vector<Requirement> requirements;
    bool decomposed_now = false;
    // Stored requirements are reused without asking the model, so successive commits are measured
    // against the same list and a null provider can still prove such goals.
    if (goal.decomposition && !goal.decomposition->requirements.empty()) {
      requirements = goal.decomposition->requirements;
    } else {
      auto made = proof::decompose_goal_with_context(provider, workdir, goal.text, context);
      // Without requirements there is nothing to judge, so this goal is passed over.
      if (!made) continue;
      requirements = *made;
      decomposed_now = true;
      // Kept for the next proof; one the ledger refuses is worked out again then.
      (void)store::set_decomposition(ctx, ledger_root, goal.id,
                                     model::Decomposition{requirements, store::now_ms(ctx), "auditor"});
    }
    // The snapshot lookup gets the full commit id; the shortened one is only for the ledger.
    const Json outcome = proof::prove_requirements_at(workdir, std::string(commit), goal.text, requirements);
    auto word = outcome.find("verdict");
    // Skipping before record_run means a missing snapshot cannot replace an earlier real verdict
    // stored under the same key.
    if (word == outcome.end() || !word->is_string() || *word == "unknown") continue;  // nothing judged
    BuildProof p{goal.text, proof::outcome_count(outcome, "passed"), proof::outcome_count(outcome, "total"),
                 decomposed_now, proof::outcome_verdict(outcome)};
    model::GoalRun run;
    // One key per commit: proving 0123456789abcdef again gives "build:0123456789ab" again, and
    // record_run replaces the earlier run instead of adding a second.
    run.run_key = "build:" + short_commit;
    run.label = "Built on " + short_commit;
    run.agent_id = agent_id(ctx);
    run.verdict = p.verdict;
    run.ok = p.met;
    run.total = p.total;
    // Must be the short form, because proof_for_commit first selects records whose run commit
    // equals it exactly.
    run.commit = short_commit;
    run.trigger = "build";
    run.files = files_from_outcome(outcome);
    run.at = store::now_ms(ctx);
    (void)store::record_run(ctx, ledger_root, goal.id, run);  // the proof stands even when the ledger refuses it
    out.push_back(std::move(p));
  }
  return out;
}

// Resolves the current task and proves it with `root` as both ledger root and working directory.
// No task found means no proofs.
std::vector<BuildProof> prove_active_on_commit(const repo::Context& ctx, atlas::ContentProvider* provider,
                                               const stdfs::path& root, std::string_view commit) {
  auto task = active::resolve(ctx, root);
  if (!task) return {};
  std::string title;
  // The title is optional: if the row or its title cannot be read it stays empty, and goals
  // already linked to the task are still proved.
  if (auto row = board::get_task(root, task->id, ctx.now()); row && *row) {
    auto t = (*row)->find("title");
    if (t != (*row)->end() && t->is_string()) title = std::string(zelk::text::trim(t->get<std::string>()));
  }
  return prove_task_on_commit(ctx, provider, root, root, task->id, title, commit);
}

}  // namespace build

}  // namespace zelk::goals
