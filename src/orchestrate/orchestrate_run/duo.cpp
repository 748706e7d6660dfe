// The duo mode: collaborative planning, the rounds with their relay, and the finish.

#include "orchestrate/orchestrate_run/duo.hpp"

#include <chrono>
#include <cmath>
#include <exception>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "orchestrate/orchestrate_records/session_store.hpp"
#include "orchestrate/orchestrate_run/agents.hpp"
#include "orchestrate/orchestrate_run/wave_run.hpp"
#include "zelk/text.hpp"
#include "zelk/uuid.hpp"

namespace zelk::orchestrate_run {

namespace rec = orchestrate_records;
using rec::OrchestrationSession;
using rec::OrchestrationStatus;
using rec::TaskStatus;

namespace {

// Runs an objective as tasks shared between the available agents, from planning through rounds to
// validation, a goal check and a cost report. run_duo merges the agents' proposals or falls back
// to its own split, and stores the session before the first round. In rounds, each agent with
// ready tasks gets a thread that writes to its own Lane; the session is changed by the calling
// thread alone. Finished output and questions reach later prompts through the relay text. The
// session is saved around each round, and a stop stored by another process is adopted between
// rounds.
constexpr std::uint64_t kPlanTimeoutSecs = 120;
// Matches the "under 15 minutes" that the planning prompt sets for a task.
constexpr std::uint64_t kTaskTimeoutSecs = 900;
constexpr int kMaxRounds = 10;
// Failed runs of one task before it is given up, the first run included.
constexpr std::uint32_t kAttempts = 3;

std::uint64_t now_secs(const repo::Context& ctx) {
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(ctx.now().time_since_epoch()).count();
  // A clock set before the epoch gives 0 instead of wrapping to a huge unsigned number.
  return s < 0 ? 0 : static_cast<std::uint64_t>(s);
}

AgentType other_of(AgentType a) { return a == AgentType::ClaudeCode ? AgentType::GeminiCli : AgentType::ClaudeCode; }
std::string_view short_name(AgentType a) { return a == AgentType::ClaudeCode ? "claude" : "gemini"; }

// Splits on ASCII white space; runs of it, and white space at either end, give no empty words.
std::vector<std::string> words_of(std::string_view text) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : text) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') {
      if (!cur.empty()) out.push_back(std::move(cur));
      // A moved-from string has an unspecified value, so it is emptied before the next word is
      // collected.
      cur.clear();
    } else {
      cur.push_back(c);
    }
  }
  if (!cur.empty()) out.push_back(std::move(cur));
  return out;
}

std::string ids_text(const std::vector<std::uint64_t>& ids) {
  std::string out = "[";
  for (std::size_t i = 0; i < ids.size(); ++i) out += (i ? ", " : "") + std::to_string(ids[i]);
  return out + "]";
}

// The session is taken by mutable reference because a stop stored by another process may replace
// its status. Code after a save must look at the status again before changing it.
Result<void> save(const repo::Context& ctx, OrchestrationSession& session) {
  return rec::save_session_adopting_stop(ctx, session);
}

// Both conditions are needed: violations at a risk of 69 pass, and so does a risk of 90 without
// violations.
bool verdict_fails(const Verdict& v) { return !v.violations.empty() && v.risk >= 70.0; }

}  // namespace

// Agents may wrap the array in prose or in an object, so if the whole text is not an array, the
// part from the first '[' to its matching ']' is tried. In `Plan: [{"depends_on": [0]}] done` the
// depth goes 1, 2, 1 and the last bracket closes the array. An empty result means no usable plan.
std::vector<Json> parse_agent_plan(std::string_view output) {
  const std::string_view trimmed = text::trim(output);
  if (auto whole = json::parse(trimmed); whole && whole->is_array()) return std::vector<Json>(whole->begin(), whole->end());
  const std::size_t open = trimmed.find('[');
  if (open == std::string_view::npos) return {};
  int depth = 0;
  for (std::size_t i = open; i < trimmed.size(); ++i) {
    if (trimmed[i] == '[') {
      ++depth;
    } else if (trimmed[i] == ']') {
      if (depth == 1) {
        auto part = json::parse(trimmed.substr(open, i - open + 1));
        // The first bracketed part decides; no later '[' is tried.
        if (!part || !part->is_array()) return {};
        return std::vector<Json>(part->begin(), part->end());
      }
      --depth;
    }
  }
  // The array was not closed, as when the output was cut short.
  return {};
}

// Missing or wrongly typed fields leave the task's defaults. The dependencies are copied as the
// agent gave them, still 0-based indexes; merge_proposals turns them into ids.
DuoTask json_to_duo_task(const Json& value, std::uint64_t id, AgentType agent) {
  DuoTask t;
  t.id = id;
  t.agent = agent;
  if (value.is_object()) {
    if (auto it = value.find("action"); it != value.end() && it->is_string()) t.action = it->get<std::string>();
    if (auto it = value.find("depends_on"); it != value.end() && it->is_array()) {
      for (const auto& d : *it) {
        // The JSON library keeps signed and unsigned integers apart, so both are accepted.
        // Negative numbers, fractions and strings are dropped.
        if (d.is_number_unsigned()) t.depends_on.push_back(d.get<std::uint64_t>());
        else if (d.is_number_integer() && d.get<std::int64_t>() >= 0) t.depends_on.push_back(static_cast<std::uint64_t>(d.get<std::int64_t>()));
      }
    }
  }
  return t;
}

// Shared words over all distinct words, which must be more than 0.6. "add login tests" and "add
// login tests now" share 3 of 4, or 0.75, and are similar; "add login page" and "add login form"
// share 2 of 4 and are not. Case counts, so callers pass lower-cased text.
bool actions_similar(std::string_view a, std::string_view b) {
  const auto wa = words_of(a);
  const auto wb = words_of(b);
  const std::set<std::string> sa(wa.begin(), wa.end());
  const std::set<std::string> sb(wb.begin(), wb.end());
  std::set<std::string> all = sa;
  all.insert(sb.begin(), sb.end());
  // Two texts without words are not similar; this also keeps 0/0 out of the division.
  if (all.empty()) return false;
  std::size_t both = 0;
  for (const auto& w : sa) both += sb.count(w);
  return static_cast<double>(both) / static_cast<double>(all.size()) > 0.6;
}

// Gemini's proposal is taken first, so its wording and place win when Claude proposes much the
// same. Ids are given in the order of acceptance, from 1 without gaps.
std::vector<DuoTask> merge_proposals(const std::vector<Json>& gemini, const std::vector<Json>& claude) {
  std::vector<DuoTask> merged;
  std::vector<std::string> seen;
  auto take = [&](const std::vector<Json>& proposal, AgentType proposer) {
    for (const Json& e : proposal) {
      std::string a;
      if (e.is_object()) {
        // The lower-cased copy serves comparison and scoring; the task itself keeps the agent's
        // spelling.
        if (auto it = e.find("action"); it != e.end() && it->is_string()) a = text::to_lower(it->get<std::string>());
      }
      if (a.empty()) continue;
      bool dup = false;
      // `seen` spans both proposals, so an agent that repeats itself is also cut down to one task.
      for (const auto& s : seen) dup = dup || actions_similar(s, a);
      if (dup) continue;
      DuoTask t = json_to_duo_task(e, merged.size() + 1, proposer);
      const ActionScores scores = action_scores(a);
      const AgentType named = classify_action(a);
      // A task stays with its proposer unless the keywords clearly name the other agent. Proposed
      // by Gemini, "debug the parser" scores 2 for Claude and stays, while "migrate the parser"
      // scores 3 and moves.
      if (proposer == AgentType::GeminiCli && named == AgentType::ClaudeCode && scores.claude >= 3) t.agent = AgentType::ClaudeCode;
      if (proposer == AgentType::ClaudeCode && named == AgentType::GeminiCli && scores.gemini >= 3) t.agent = AgentType::GeminiCli;
      seen.push_back(a);
      merged.push_back(std::move(t));
    }
  };
  take(gemini, AgentType::GeminiCli);
  take(claude, AgentType::ClaudeCode);
  for (auto& t : merged) {
    std::vector<std::uint64_t> kept;
    for (std::uint64_t d : t.depends_on) {
      // Adding one turns a 0-based index into an id. Only ids below the task's own are kept, so a
      // task can neither wait for itself nor be part of a cycle. For task 3, [0, 1, 2] becomes [1,
      // 2].
      if (d + 1 < t.id) kept.push_back(d + 1);
    }
    t.depends_on = std::move(kept);
  }
  if (merged.size() >= 2) {
    bool same = true;
    for (const auto& t : merged) same = same && t.agent == merged.front().agent;
    if (same) {
      // If one agent got everything, the second, fourth and every further second task go to the
      // other, so both have work.
      for (std::size_t i = 1; i < merged.size(); i += 2) merged[i].agent = other_of(merged[i].agent);
    }
  }
  return merged;
}

// `available` must not be empty, since its front element is used; run_duo has already failed in
// that case. The result has at least one task.
std::vector<DuoTask> fallback_plan(const repo::Context& ctx, std::string_view objective,
                                   const std::vector<AgentType>& available) {
  const auto waves = decompose_objective(ctx, objective);
  const bool two = available.size() >= 2;
  auto first_other = [&](AgentType a) {
    for (AgentType x : available) {
      if (x != a) return x;
    }
    return a;
  };
  std::vector<DuoTask> tasks;
  auto task = [](std::uint64_t id, std::string action, AgentType agent) {
    DuoTask t;
    t.id = id;
    t.action = std::move(action);
    t.agent = agent;
    return t;
  };
  // With two agents but no useful split into waves, the objective is cut at " and ", so that both
  // get a part.
  if (two && waves.size() < 2) {
    std::vector<std::string> parts;
    std::string_view rest = objective;
    // At most three cuts are made, and the last part keeps the rest: "a and b and c and d and e"
    // gives a, b, c and "d and e".
    while (parts.size() < 3) {
      const auto at = rest.find(" and ");
      if (at == std::string_view::npos) break;
      parts.emplace_back(rest.substr(0, at));
      rest.remove_prefix(at + 5);
    }
    parts.emplace_back(rest);
    if (parts.size() >= 2) {
      for (std::size_t i = 0; i < parts.size(); ++i) {
        const std::string p(text::trim(parts[i]));
        tasks.push_back(task(i + 1, p, classify_action(p)));
      }
      bool same = true;
      for (const auto& t : tasks) same = same && t.agent == tasks.front().agent;
      // These parts have no dependencies and all start in the first round, so one of them is moved
      // when a single agent would get them all.
      if (same) tasks[1].agent = other_of(tasks[1].agent);
      return tasks;
    }
  }
  if (waves.size() >= 2) {
    for (std::size_t i = 0; i < waves.size(); ++i) {
      AgentType agent = available.front();
      // Even positions go to the agent the keywords name, odd positions to the other one.
      if (two) agent = i % 2 == 0 ? classify_action(waves[i].action) : first_other(classify_action(waves[i].action));
      DuoTask t = task(i + 1, waves[i].action, agent);
      // Ids are i + 1, so a dependency on i is one on the task just before. Tasks 1 and 2 are free
      // to start together, 3 waits for 2 and 4 waits for 3.
      if (i >= 2) t.depends_on = {i};
      tasks.push_back(std::move(t));
    }
    // The first two tasks are the ones that start together, so they must not share an agent.
    if (two && tasks[0].agent == tasks[1].agent) tasks[1].agent = first_other(tasks[0].agent);
    return tasks;
  }
  tasks.push_back(task(1, std::string(objective), two ? classify_action(objective) : available.front()));
  return tasks;
}

// Only Done tasks appear, grouped by the agent that did them. The text is not made for one reader:
// both agents get the same, their own output included.
std::string build_relay_context(const std::vector<DuoTask>& tasks, const std::vector<RelayMessage>& log) {
  std::string out = "<zelk_relay>\n";
  for (AgentType agent : {AgentType::GeminiCli, AgentType::ClaudeCode}) {
    std::string block;
    for (const auto& t : tasks) {
      if (t.agent != agent || t.status != TaskStatus::Done) continue;
      // Without a summary the first 500 bytes stand in, cut back to a character boundary so that
      // no UTF-8 sequence is split.
      const std::string body =
          t.relay_summary ? *t.relay_summary : t.output.substr(0, text::floor_char_boundary(t.output, 500));
      block += fmt::format("    [Task {}] {}: {}\n", t.id, t.action, body);
    }
    if (!block.empty()) out += fmt::format("  <partner_output agent=\"{}\">\n", short_name(agent)) + block + "  </partner_output>\n";
  }
  std::string questions;
  for (const auto& m : log) {
    if (m.msg_type == rec::RelayType::Question) questions += fmt::format("    <q from=\"{}\">{}</q>\n", short_name(m.from), m.content);
  }
  if (!questions.empty()) out += "  <questions>\n" + questions + "  </questions>\n";
  return out + "</zelk_relay>";
}

// Picks up to 15 handover lines that bear on the action. A line needs one of the action's words,
// compared without case, and one of the markers, compared exactly. Without keywords or matching
// lines the result is empty, and the prompt then has no such section.
std::string extract_ast_context(std::string_view action, std::string_view handover) {
  std::vector<std::string> keywords;
  for (auto& w : words_of(text::to_lower(action))) {
    // Short words would match nearly every line: "fix the parser in main" leaves parser and main.
    if (w.size() >= 4 && w != "with" && w != "from" && w != "that" && w != "this") keywords.push_back(std::move(w));
  }
  if (keywords.empty()) return {};
  std::vector<std::string> taken;
  static constexpr std::string_view kMarkers[] = {"node", "function", "class", "type=", "name=", "calls="};
  for (const auto& line : text::split_lines(handover, text::LastLineCr::kept)) {
    if (taken.size() >= 15) break;
    const std::string lower = text::to_lower(line);
    bool hit = false;
    for (const auto& k : keywords) hit = hit || lower.find(k) != std::string::npos;
    if (!hit) continue;
    bool marked = false;
    for (auto m : kMarkers) marked = marked || line.find(m) != std::string::npos;
    if (marked) taken.emplace_back(text::trim(line));
  }
  if (taken.empty()) return {};
  return "\n<zelk_ast_context>\n  <target_nodes>\n    " + text::join(taken, "\n    ") +
         "\n  </target_nodes>\n</zelk_ast_context>\n";
}

// The arguments at the end must stay in the order of the placeholders. The handover goes in whole,
// and the lines that match the task are repeated after it.
std::string build_duo_task_prompt(const OrchestrationSession& session, const DuoTask& task, std::string_view relay,
                                  std::string_view handover) {
  return fmt::format(
      "<zelk_orchestrate>\n  <session>{}</session>\n  <mode>duo</mode>\n  <objective>{}</objective>\n"
      "</zelk_orchestrate>\n\n<zelk_semantic_context>\n{}\n</zelk_semantic_context>\n{}\n{}\n\n<your_task>\n"
      "  TASK {}: {}\n</your_task>\n\n<constraints>\n"
      "  - Focus ONLY on your assigned task. Do not modify unrelated files.\n"
      "  - Your partner agent is working on other tasks simultaneously.\n"
      "  - If you have questions for your partner, state them clearly.\n"
      "  - Ensure all files compile/build after your changes.\n  - Do NOT run zelk commands.\n</constraints>",
      session.id, session.objective, handover, extract_ast_context(task.action, handover), relay, task.id, task.action);
}

// Up to 10 lines are kept as they are. Longer output keeps its first 3 and last 7 lines, so of 11
// lines just the fourth gives way to the dots.
std::string summarize_output(std::string_view output) {
  const auto lines = text::split_lines(output, text::LastLineCr::kept);
  if (lines.size() <= 10) return std::string(output);
  const std::vector<std::string> head(lines.begin(), lines.begin() + 3);
  const std::vector<std::string> tail(lines.end() - 7, lines.end());
  return text::join(head, "\n") + "\n...\n" + text::join(tail, "\n");
}

// Keeps the first three questions in order of appearance, each as one trimmed line.
std::vector<std::string> extract_questions(std::string_view output) {
  static constexpr std::string_view kPhrases[] = {"should i", "which approach", "need clarification", "do you want",
                                                  "please confirm"};
  std::vector<std::string> out;
  for (const auto& raw : text::split_lines(output, text::LastLineCr::kept)) {
    if (out.size() >= 3) break;
    const std::string line(text::trim(raw));
    if (line.empty()) continue;
    // A line ending in '?' needs 16 bytes, which leaves out scraps such as "Why?". The phrases are
    // tried only on lines with another ending, so they do not bring a short question back.
    bool take = line.size() >= 16 && line.back() == '?';
    if (!take && line.back() != '?') {
      const std::string lower = text::to_lower(line);
      for (auto p : kPhrases) take = take || lower.find(p) != std::string::npos;
    }
    if (take) out.push_back(line);
  }
  return out;
}

// Splits a violation at its last " in ": the word before it is the symbol, the text after it the
// file. "Removed `foo()` in src/a.cpp" gives foo and src/a.cpp. Text that does not fit this form
// gives nothing, and the caller passes over it.
std::optional<std::pair<std::string, std::string>> rewind_target(std::string_view violation) {
  // ASCII lower-casing keeps byte positions, so an offset found here is valid in the original
  // text, whose case the result needs.
  const std::string lower = text::to_lower_ascii(violation);
  const std::size_t at = lower.rfind(" in ");
  if (at == std::string::npos) return std::nullopt;
  const std::string file(text::trim(violation.substr(at + 4)));
  const auto words = words_of(violation.substr(0, at));
  if (words.empty() || file.empty()) return std::nullopt;
  std::string id = words.back();
  // Only the ends are stripped, so `ns::foo()` keeps its inner colons. The unsigned char matters
  // because isalnum is undefined for negative values.
  auto keep = [](unsigned char c) { return std::isalnum(c) || c == '_'; };
  while (!id.empty() && !keep(static_cast<unsigned char>(id.front()))) id.erase(0, 1);
  while (!id.empty() && !keep(static_cast<unsigned char>(id.back()))) id.pop_back();
  if (id.empty()) return std::nullopt;
  return std::pair(id, file);
}

// Adds up the measured usage and sets it against a guess at what the work would have cost without
// the handover. Tasks without usage, such as failed ones, count neither in the sums nor in n.
SessionTokenStats token_stats(const repo::Context& ctx, const zelk_agents::Registry& catalog,
                              const std::vector<DuoTask>& tasks, std::string_view handover) {
  SessionTokenStats s;
  std::uint64_t n = 0;
  for (const auto& t : tasks) {
    if (!t.usage) continue;
    ++n;
    s.total_input += t.usage->input_tokens;
    s.total_output += t.usage->output_tokens;
    s.total_tokens += t.usage->total_tokens;
    s.total_cost_usd += t.usage->cost_usd;
    s.tokens_saved_resume += t.usage->saved_by_resume;
    if (t.agent == AgentType::GeminiCli) {
      s.gemini_tokens += t.usage->total_tokens;
      s.gemini_cost_usd += t.usage->cost_usd;
    } else {
      s.claude_tokens += t.usage->total_tokens;
      s.claude_cost_usd += t.usage->cost_usd;
    }
  }
  const std::uint64_t full = estimate_full_context_tokens(ctx);
  const std::uint64_t hand = estimate_tokens(handover.size());
  // The comparison keeps the unsigned subtraction from wrapping. With 50,000 tokens of source, a
  // handover of 8,000 and 3 tasks, the saving is 126,000.
  s.tokens_saved_handover = full > hand ? (full - hand) * n : 0;
  // Each task is assumed to read at least the estimated source; if the average measured input is
  // larger, that is used. The inner test avoids dividing by zero when no task has usage.
  const std::uint64_t per = std::max(full, s.total_input / (n == 0 ? 1 : n));
  const double by_context = calculate_cost(catalog, AgentType::ClaudeCode, per * n, s.total_output);
  const double by_input = calculate_cost(catalog, AgentType::ClaudeCode, s.total_input, s.total_output);
  // The dearer of the two baselines is taken, both at Claude Code's rates, and the token figure
  // below follows the same choice.
  s.estimated_cost_without_zelk = by_input > by_context ? by_input : by_context;
  s.estimated_without_zelk = by_input > by_context ? s.total_tokens : per * n + s.total_output;
  // 1.50 spent against an estimate of 6.00 is a saving of 75%. A run that cost more than its
  // estimate shows 0, not a negative figure.
  s.savings_pct = s.estimated_cost_without_zelk == 0.0
                      ? 0.0
                      : std::max(0.0, (1.0 - s.total_cost_usd / s.estimated_cost_without_zelk) * 100.0);
  return s;
}

void print_token_report(const zelk_agents::Registry& catalog, const SessionTokenStats& s, std::ostream& err) {
  err << "\n\xF0\x9F\x93\x8A Token Usage Summary:\n";
  err << fmt::format("  Input:  {:>8} tokens    Output: {:>8} tokens    Total: {:>8} tokens  (measured)\n",
                     format_num(s.total_input), format_num(s.total_output), format_num(s.total_tokens));
  err << fmt::format("  Claude: {:>8} tokens (${:.4f})    Gemini: {:>8} tokens (${:.4f})\n", format_num(s.claude_tokens),
                     s.claude_cost_usd, format_num(s.gemini_tokens), s.gemini_cost_usd);
  err << fmt::format("  Total cost: ${:.4f}  (measured)\n\n", s.total_cost_usd);
  err << "  Estimated savings (heuristic \xE2\x80\x94 not measured):\n";
  if (s.tokens_saved_handover != 0) {
    // The percentage is cut, not rounded, when printed: 126,000 of 160,000 is 78.75 and appears as
    // 78.
    const double pct = s.estimated_without_zelk == 0
                           ? 0.0
                           : static_cast<double>(s.tokens_saved_handover) / static_cast<double>(s.estimated_without_zelk) * 100.0;
    err << fmt::format("    Handover compression:  ~{} fewer tokens (est. {}% reduction)\n", s.tokens_saved_handover,
                       static_cast<long long>(std::trunc(pct)));
  }
  if (s.tokens_saved_resume != 0) {
    err << fmt::format("    Session resumption:    ~{} fewer tokens (est.)\n", s.tokens_saved_resume);
  }
  if (s.gemini_tokens != 0) {
    // Prices Gemini's tokens as if Claude Code had used them, split 60 to 40 into input and
    // output, less what Gemini cost. 10,000 tokens are priced as 6,000 in and 4,000 out. The line
    // is left out when nothing is gained.
    const double routing =
        calculate_cost(catalog, AgentType::ClaudeCode, s.gemini_tokens * 60 / 100, s.gemini_tokens * 40 / 100) - s.gemini_cost_usd;
    if (routing > 0) err << fmt::format("    Gemini routing:        ~${:.4f} lower cost (est. vs all-Claude)\n", routing);
  }
  err << "\n";
  err << fmt::format("  Without Zelk (est.): ~${:.4f}    With Zelk (measured): ${:.4f}    Est. saving: ~{:.0f}%\n",
                     s.estimated_cost_without_zelk, s.total_cost_usd, s.savings_pct);
  err << "  Estimates use a byte-based heuristic (~3.5\xE2\x80\x93" "4 chars/token) and assume ~40% of the repo would be "
         "re-read without Zelk; they are not measured provider-token deltas.\n";
}

// Reports only: neither a failed proof nor a missing zelk changes the session's status.
void check_goal(const repo::Context& ctx, std::string_view objective, std::ostream& err) {
  err << "\nPhase 4: Verifying goal...\n";
  err << "  Proving goal: \"" << objective << "\"...\n";
  auto out = run_child(ctx, "zelk", {"prove", "--goal", std::string(objective), "--json"}, std::chrono::seconds(1800));
  if (!out) {
    err << "  \xE2\x9A\xA0 Prove unavailable: " << out.error().message << "\n";
    return;
  }
  // The proof's JSON verdict is what is judged: its report's words on standard error or in
  // other fields would read every goal as proven.
  std::optional<std::string> verdict;
  if (auto doc = json::parse(out->out); doc && doc->is_object()) {
    if (auto it = doc->find("verdict"); it != doc->end() && it->is_string()) verdict = it->get<std::string>();
  }
  // A verdict counts even when the command exits with an error; the exit status matters only when
  // there is no verdict.
  if (!verdict && !out->success()) {
    const std::string e = json::utf8_lossy(out->err);
    // Without a line feed, find gives npos and substr returns the whole text.
    const std::string first = e.substr(0, e.find('\n'));
    err << "  \xE2\x9A\xA0 Prove failed: " << (first.empty() ? std::string("unknown error") : first) << "\n";
    return;
  }
  if (verdict == "verified") {
    err << "  \xE2\x9C\x93 Goal verified via AST proof\n";
  } else if (verdict == "partial") {
    err << "  ~ Goal partially proven\n";
  } else {
    // Reached by other verdicts, and by a successful run that gave none.
    err << "  \xE2\x9A\xA0 Goal not fully proven \xE2\x80\x94 manual verification recommended\n";
  }
}

namespace {

struct Outcome {
  std::uint64_t task_id = 0;
  // Starts as an error, so an outcome that was not filled in cannot pass for a success.
  Result<Invoked> result = fail("not run");
};

// One agent's prompts of a round, one after another; `ok` false when the thread ended abnormally.
struct Lane {
  std::vector<std::pair<std::uint64_t, std::string>> prompts;
  std::vector<Outcome> results;
  bool ok = true;
};

// The conversation is fixed when the lane starts: all its prompts resume the same one, and an id
// returned by an earlier prompt is not used until the next round.
void run_lane(const repo::Context& ctx, const zelk_agents::Registry& catalog, AgentType agent, Lane& lane,
              std::optional<std::string> conversation) {
  // An exception that leaves a thread's function ends the whole process, so it is turned into a
  // flag that the joining side reads.
  try {
    for (const auto& [id, prompt] : lane.prompts) {
      lane.results.push_back(Outcome{id, invoke_agent(ctx, catalog, agent, prompt, kTaskTimeoutSecs, conversation)});
    }
  } catch (...) {
    lane.ok = false;
  }
}

// The pointer goes into session.tasks and holds as long as that vector does not grow, which it
// does not during the rounds.
DuoTask* find_task(OrchestrationSession& s, std::uint64_t id) {
  for (auto& t : s.tasks) {
    if (t.id == id) return &t;
  }
  return nullptr;
}

// Reaching the round limit, a stop, running out of ready tasks and giving tasks up all return
// success; the caller must read session.status. An error means that the session could not be
// stored or read back.
Result<void> rounds(const repo::Context& ctx, const zelk_agents::Registry& catalog, OrchestrationSession& session,
                    const std::vector<AgentType>& available, std::string_view first_handover, std::ostream& err) {
  err << "Phase 3: Executing rounds" << (available.size() >= 2 ? " (parallel)" : "") << "...\n\n";
  std::optional<std::string> carried;
  std::string handover(first_handover);
  for (int round = 1;; ++round) {
    if (round > kMaxRounds) {
      err << "  Max rounds (" << kMaxRounds << ") reached, stopping.\n";
      break;
    }
    if (round > 1) {
      err << "  [context] Refreshing AST context...\n";
      // The first round uses the handover made for planning. Later ones need a new one, because
      // the tasks have changed the code since.
      handover = generate_handover(ctx);
    }
    // A pause or cancel stored by another process ends the rounds before the next one starts.
    if (auto a = rec::adopt_stored_stop(ctx, session); !a) return a;
    if (session.status != OrchestrationStatus::Running) break;
    std::vector<std::uint64_t> chosen;
    for (const auto& t : session.tasks) {
      if (t.status != TaskStatus::Pending) continue;
      bool ready = true;
      for (std::uint64_t d : t.depends_on) {
        const DuoTask* dep = find_task(session, d);
        // An id that no task has counts as not done, so a task that depends on it does not become
        // ready.
        ready = ready && dep && dep->status == TaskStatus::Done;
      }
      if (ready) chosen.push_back(t.id);
    }
    // No task can start, usually because all are done. The status is still Running, which sends
    // run_duo on to the final review.
    if (chosen.empty()) break;
    // The threads hold references to these lanes, so both must be joined before the end of this
    // pass.
    Lane gemini;
    Lane claude;
    // Built once, before the round starts: tasks of the same round do not see each other's output.
    const std::string relay = build_relay_context(session.tasks, session.relay_log);
    // The prompts are finished here so that the threads need no access to the session.
    for (std::uint64_t id : chosen) {
      const DuoTask& t = *find_task(session, id);
      (t.agent == AgentType::GeminiCli ? gemini : claude).prompts.emplace_back(id, build_duo_task_prompt(session, t, relay, handover));
    }
    std::vector<std::string> names;
    if (!gemini.prompts.empty()) names.emplace_back(rec::display(AgentType::GeminiCli));
    if (!claude.prompts.empty()) names.emplace_back(rec::display(AgentType::ClaudeCode));
    err << "\xE2\x94\x81\xE2\x94\x81\xE2\x94\x81 Round " << round << " \xE2\x94\x81\xE2\x94\x81\xE2\x94\x81 " << chosen.size()
        << " task(s) \xE2\x94\x81\xE2\x94\x81\xE2\x94\x81 " << text::join(names, " + ") << " \xE2\x94\x81\xE2\x94\x81\xE2\x94\x81\n";
    for (std::uint64_t id : chosen) {
      DuoTask& t = *find_task(session, id);
      t.status = TaskStatus::Running;
      t.started_at = now_secs(ctx);
    }
    session.updated_at = now_secs(ctx);
    // Stored while the tasks are marked Running, so other processes can see the round. Returning
    // is still possible here because no thread exists yet; destroying a joinable thread would end
    // the process.
    if (auto s = save(ctx, session); !s) return s;
    if (!gemini.prompts.empty() && !claude.prompts.empty()) {
      err << "  [parallel] Gemini: " << gemini.prompts.size() << " task(s) | Claude: " << claude.prompts.size() << " task(s)\n";
    }
    // A thread without a function is not joinable, which is how `record` recognises a lane that
    // had no tasks.
    std::thread gt;
    std::thread ct;
    if (!gemini.prompts.empty()) gt = std::thread(run_lane, std::cref(ctx), std::cref(catalog), AgentType::GeminiCli, std::ref(gemini), std::nullopt);
    // std::thread copies its arguments, so the shared objects go in by reference wrapper.
    // `carried` is copied on purpose: `record` may change it later.
    if (!claude.prompts.empty()) ct = std::thread(run_lane, std::cref(ctx), std::cref(catalog), AgentType::ClaudeCode, std::ref(claude), carried);
    auto record = [&](Lane& lane, AgentType agent, std::thread& th) {
      if (!th.joinable()) return;
      // The lane's results may be read only after the join; there is no other synchronisation.
      th.join();
      if (!lane.ok) {
        err << "  [error] " << (agent == AgentType::GeminiCli ? "Gemini" : "Claude") << " thread panicked\n";
        return;
      }
      for (auto& o : lane.results) {
        DuoTask* t = find_task(session, o.task_id);
        if (!t) continue;
        if (o.result) {
          const auto questions = extract_questions(o.result->output);
          t->relay_summary = summarize_output(o.result->output);
          t->output = o.result->output;
          t->status = TaskStatus::Done;
          t->completed_at = now_secs(ctx);
          t->usage = o.result->usage;
          for (const auto& q : questions) {
            session.relay_log.push_back(RelayMessage{agent, other_of(agent), q, static_cast<std::uint64_t>(round), rec::RelayType::Question});
          }
          // The last id of the round is kept, and the next round's Claude lane resumes that
          // conversation.
          if (agent == AgentType::ClaudeCode && o.result->conversation_id) carried = o.result->conversation_id;
        } else {
          t->output = o.result.error().message;
          t->status = TaskStatus::Failed;
          // Counts failed runs; a task that succeeds keeps the number it had.
          t->retry_count += 1;
        }
      }
    };
    // The order is fixed, so the relay log lists Gemini's questions before Claude's whichever
    // thread ends first.
    record(gemini, AgentType::GeminiCli, gt);
    record(claude, AgentType::ClaudeCode, ct);
    // A failed task with attempts left goes to the first other agent, or stays with its own if
    // that is the only one. With both installed, a task that keeps failing runs on A, B and A, and
    // the third failure leaves it Failed.
    for (std::uint64_t id : chosen) {
      DuoTask& t = *find_task(session, id);
      if (t.status != TaskStatus::Failed || t.retry_count >= kAttempts) continue;
      AgentType next = t.agent;
      for (AgentType a : available) {
        if (a != t.agent) {
          next = a;
          break;
        }
      }
      err << "  [retry] Task " << t.id << " failed, switching to " << rec::display(next) << "\n";
      t.agent = next;
      t.status = TaskStatus::Pending;
    }
    session.updated_at = now_secs(ctx);
    if (auto s = save(ctx, session); !s) return s;
    session.rounds.push_back(rec::DuoRound{static_cast<std::uint64_t>(round), chosen,
                                           build_relay_context(session.tasks, session.relay_log)});
    std::size_t done = 0;
    std::size_t failed = 0;
    std::size_t given_up = 0;
    for (const auto& t : session.tasks) {
      // Tasks due for a retry are Pending again by now, so a failure that will be tried again is
      // not in the failed count.
      done += t.status == TaskStatus::Done ? 1 : 0;
      failed += t.status == TaskStatus::Failed ? 1 : 0;
      given_up += t.status == TaskStatus::Failed && t.retry_count >= kAttempts ? 1 : 0;
    }
    err << "  Round " << round << " complete: " << done << "/" << session.tasks.size() << " done, " << failed << " failed\n\n";
    if (given_up > 0) {
      err << "  " << given_up << " task(s) failed after retries, pausing.\n";
      // The save above may have brought in a stop from another process; a cancelled session must
      // not be turned back into a paused one.
      if (session.status == OrchestrationStatus::Running) session.status = OrchestrationStatus::Paused;
      break;
    }
  }
  return {};
}

// Validates up to three times: as it stands, after zelk fix, and after rewinding single symbols.
// It ends with the session either Completed or Paused.
void final_review(const repo::Context& ctx, OrchestrationSession& session, std::string_view base, std::ostream& err) {
  err << "Validating final state...\n";
  auto first = validate_wave(ctx, base);
  if (!first) {
    err << "  Validation error: " << first.error().message << " \xE2\x80\x94 treating as complete\n";
    // A validator that cannot run does not block completion here. After a failed verdict it does:
    // the later checks pause the session if they give no answer.
    session.status = OrchestrationStatus::Completed;
    return;
  }
  err << "  " << first->summary << "\n";
  if (!verdict_fails(*first)) {
    session.status = OrchestrationStatus::Completed;
    return;
  }
  const auto pause = [&] {
    session.status = OrchestrationStatus::Paused;
    err << "  Final validation failed \xE2\x80\x94 pausing for manual review.\n";
  };
  err << "  [recovery] Running zelk fix...\n";
  // Whether the fix worked is judged by the validation that follows.
  (void)run_zelk_fix(ctx, base);
  auto second = validate_wave(ctx, base);
  if (!second) return pause();
  if (!verdict_fails(*second)) {
    err << "  [recovery] zelk fix resolved the issues\n";
    session.status = OrchestrationStatus::Completed;
    return;
  }
  err << "  [recovery] Attempting surgical rewind...\n";
  bool rewound = false;
  // Violations without a symbol and a file are passed over. One successful rewind is enough to
  // make another validation worthwhile.
  for (const auto& v : second->violations) {
    auto target = rewind_target(v);
    if (!target) continue;
    err << "  [rewind] " << target->first << " in " << target->second << "\n";
    auto r = run_child(ctx, "zelk", {"rewind", target->first, target->second}, std::chrono::seconds(600));
    rewound = rewound || (r && r->success());
  }
  if (!rewound) return pause();
  auto third = validate_wave(ctx, base);
  if (!third || verdict_fails(*third)) return pause();
  err << "  [recovery] Surgical rewind resolved the issues\n";
  session.status = OrchestrationStatus::Completed;
}

}  // namespace

// Returns the finished session whatever its status; an error means that no agent was found or the
// session could not be stored. Planning failures do not end the run, since the fallback plan takes
// over.
Result<OrchestrationSession> run_duo(const repo::Context& ctx, const zelk_agents::Registry& catalog,
                                     std::string_view objective, std::string_view base, std::ostream& err) {
  std::vector<AgentType> available;
  ZELK_TAKE(available, report_agent_availability(catalog, err));
  err << "Phase 1: Generating semantic context...\n";
  const std::string handover = generate_handover(ctx);
  const bool two = available.size() >= 2;
  err << "Phase 2: Planning \xE2\x80\x94 " << (two ? std::string("both agents") : std::string(rec::display(available[0])))
      << " contributing...\n";
  std::vector<DuoTask> tasks;
  if (two) {
    err << "  Collaborative planning \xE2\x80\x94 both agents contributing...\n";
    // Doubled braces come out as single ones. The prompt and the code that reads the answer belong
    // together: merge_proposals relies on the 0-based indexes asked for here, and json_to_duo_task
    // reads action and depends_on.
    const std::string prompt = fmt::format(
        "<zelk_context>\n{}\n</zelk_context>\n\n<objective>{}</objective>\n\n<instructions>\nYou are a senior software "
        "architect planning this objective. Commit to one concrete breakdown \xE2\x80\x94 don't hedge or list "
        "alternatives.\nBreak it into 2-6 concrete, actionable tasks. Run independent tasks in parallel; chain only the "
        "ones that truly depend on earlier output. Return ONLY a valid JSON array:\n[{{\"action\": \"description of "
        "task\", \"files\": [\"file1.rs\"], \"depends_on\": [], \"complexity\": 3}}]\n\nRules:\n- Each task should be "
        "completable in one agent session (under 15 minutes)\n- Tasks with no shared files can be independent (empty "
        "depends_on = parallel)\n- Tasks modifying the same files must have dependency on the earlier task's index "
        "(0-based)\n- Include a final \"verify and test\" task that depends on all others\n- complexity: 1=trivial, "
        "2=simple, 3=moderate, 4=complex, 5=very complex\n- Return ONLY the JSON array, no markdown, no "
        "explanation\n</instructions>",
        handover, objective);
    std::vector<Json> proposals[2];
    auto plan_with = [&](AgentType agent, std::vector<Json>& into) {
      try {
        // A failed or timed-out run leaves its proposal empty, so the other agent's plan can still
        // be used alone.
        if (auto r = invoke_agent(ctx, catalog, agent, prompt, kPlanTimeoutSecs, std::nullopt)) into = parse_agent_plan(r->output);
      } catch (...) {
        into.clear();
      }
    };
    // Each thread writes its own element of the array, and both are joined before either is read,
    // so no lock is needed.
    std::thread g(plan_with, AgentType::GeminiCli, std::ref(proposals[0]));
    std::thread c(plan_with, AgentType::ClaudeCode, std::ref(proposals[1]));
    g.join();
    c.join();
    err << "  Gemini proposed " << proposals[0].size() << " tasks, Claude proposed " << proposals[1].size() << " tasks\n";
    tasks = merge_proposals(proposals[0], proposals[1]);
    // A single task gives two agents nothing to share, so fewer than two count as a failed plan.
    if (tasks.size() >= 2) {
      err << "  Merged into " << tasks.size() << " tasks\n";
    } else {
      err << "  Collaborative planning produced too few tasks, falling back...\n";
      tasks = fallback_plan(ctx, objective, available);
    }
  } else {
    tasks = fallback_plan(ctx, objective, available);
  }
  std::vector<std::string> names;
  for (AgentType a : available) names.emplace_back(rec::display(a));
  err << "  " << tasks.size() << " tasks planned, agents: " << text::join(names, " + ") << "\n";
  for (const auto& t : tasks) {
    err << "  Task " << t.id << ": " << t.action << " \xE2\x86\x92 " << rec::display(t.agent)
        << (t.depends_on.empty() ? std::string() : " (after " + ids_text(t.depends_on) + ")") << "\n";
  }
  err << "\n";

  OrchestrationSession session;
  session.id = uuid::v4();
  session.objective = std::string(objective);
  session.strategy.kind = rec::AssignmentStrategy::Kind::Smart;
  session.status = OrchestrationStatus::Running;
  session.created_at = session.updated_at = now_secs(ctx);
  session.agents_available = available;
  session.mode = rec::OrchestrateMode::Duo;
  session.tasks = std::move(tasks);
  // Makes this the active session, so that a pause or cancel from another process can find it
  // while the rounds run.
  if (auto s = rec::save_session(ctx, session); !s) return std::unexpected(s.error());

  if (auto r = rounds(ctx, catalog, session, available, handover, err); !r) return std::unexpected(r.error());

  // The rounds can end without a fresh look at the store, as at the round limit, so a stop is
  // checked for once more before the review starts.
  if (auto a = rec::adopt_stored_stop(ctx, session); !a) return std::unexpected(a.error());
  if (session.status == OrchestrationStatus::Running) final_review(ctx, session, base, err);
  if (session.status == OrchestrationStatus::Completed) check_goal(ctx, session.objective, err);
  std::size_t done = 0;
  for (const auto& t : session.tasks) done += t.status == TaskStatus::Done ? 1 : 0;
  err << "\nOrchestration " << rec::display(session.status) << " \xE2\x80\x94 " << done << "/" << session.tasks.size()
      << " tasks done across " << session.rounds.size() << " rounds.\n";
  // The saving is worked out from the planning handover, not from the refreshed ones of later
  // rounds.
  session.token_stats = token_stats(ctx, catalog, session.tasks, handover);
  print_token_report(catalog, *session.token_stats, err);
  session.updated_at = now_secs(ctx);
  if (auto s = save(ctx, session); !s) return std::unexpected(s.error());
  // Tested after the save, which may have adopted a cancel. A Paused session keeps its pointer and
  // so remains the active one.
  if (session.status == OrchestrationStatus::Completed || session.status == OrchestrationStatus::Cancelled) {
    rec::clear_active_pointer(ctx);
  }
  return session;
}

}  // namespace zelk::orchestrate_run
