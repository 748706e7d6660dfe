/*
 * Builds the session list in three steps. The intent log is folded into one derived session per
 * id, these are joined by id with the records of the store and given a status, and the newest rows
 * are printed. A row therefore holds a record, a derived session or both, and printing relies on
 * at least one being there. The folding and joining work only on what they are passed, including
 * the time and the process probe; reading the clock, the log and the store is left to `run`, which
 * prunes before it lists.
 */
#include "history/cmd_sessions/cmd_sessions.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <set>

#include <nlohmann/json.hpp>

#include "helpers/terminal/terminal.hpp"
#include "intent/intent_log/intent_log.hpp"
#include "session/record_files/process_alive.hpp"
#include "session/session_age/session_age.hpp"
#include "session/worktree_paths/worktree_paths.hpp"
#include "zelk/fs.hpp"
#include "zelk/json.hpp"
#include "zelk/text.hpp"
#include "zelk/term.hpp"
#include "zelk_intent_grammar/intent_grammar.hpp"

namespace zelk::cmd_sessions {

namespace {

// In seconds: how long after its last activity a session without a live process still counts as
// idle.
constexpr std::uint64_t kIdleWindow = 1800;
constexpr std::size_t kShown = 20;
constexpr std::size_t kOpeningChars = 80;

// Turns a blank value into none, so that it cannot take the place of a real one from a later row.
std::optional<std::string> trimmed_or_none(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  std::string t(text::trim(*value));
  if (t.empty()) return std::nullopt;
  return t;
}

// The placeholders rows without a real agent carry are not an agent.
bool usable_agent(std::string_view agent) {
  const std::string_view t = text::trim(agent);
  return !t.empty() && t != "unknown" && t != "hook_auto";
}

// Texts that agents and people wrote reach the terminal without control
// characters, so none of them can move the cursor or restyle the list.
std::string shown(std::string_view text) { return text::controls_replaced(text); }

}  // namespace

std::map<std::string, DerivedSession> sessions_from_intents(std::string_view log_text) {
  std::map<std::string, DerivedSession> out;
  // A line that does not parse, or lacks a usable id or time, is skipped on its own, so one
  // damaged row does not cost the rest of the log.
  for (std::string_view line : text::split_lines(log_text)) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (text::trim(line).empty()) continue;
    auto row = json::parse(line);
    if (!row || !row->is_object()) continue;
    const auto sid = json::string_member(*row, "session_id");
    auto ts = row->find("timestamp");
    // A negative or fractional timestamp is not an unsigned number in the parsed JSON, so such a
    // row is dropped here, before the value is read as 64 bits.
    if (!sid || ts == row->end() || !ts->is_number_unsigned()) continue;
    const std::string id(text::trim(*sid));
    const auto t = ts->get<std::uint64_t>();
    if (id.empty() || t == 0) continue;

    const std::string intent(text::trim(json::string_member(*row, "intent").value_or("")));
    const std::string agent = json::string_member(*row, "agent_id").value_or("");
    const std::string file(text::trim(json::string_member(*row, "file").value_or("")));
    const bool by_person = zelk_intent_grammar::is_written_by_a_person(
        intent, file.empty() ? std::nullopt : std::optional<std::string_view>(file));
    const auto developer = trimmed_or_none(json::string_member(*row, "developer"));
    const auto handle = trimmed_or_none(json::string_member(*row, "developer_handle"));
    std::vector<std::string> files;
    if (!file.empty()) files.push_back(file);
    if (auto w = row->find("writes_paths"); w != row->end() && w->is_array())
      for (const auto& e : *w)
        if (e.is_string())
          if (std::string p(text::trim(e.get_ref<const std::string&>())); !p.empty()) files.push_back(std::move(p));

    auto found = out.find(id);
    // The first row of an id sets every field, including the headline and its time, which later
    // rows are compared against.
    if (found == out.end()) {
      DerivedSession d;
      d.session_id = id;
      if (usable_agent(agent)) d.agent = agent;
      d.intent = intent;
      d.developer = developer;
      d.developer_handle = handle;
      d.intent_ts = d.first = d.last = t;
      d.files.insert(files.begin(), files.end());
      d.intents = 1;
      d.intent_by_person = by_person;
      out.emplace(id, std::move(d));
      continue;
    }
    DerivedSession& d = found->second;
    ++d.intents;
    // Rows need not be in time order, so both ends are widened by comparison and not taken from
    // the first and last line.
    d.first = std::min(d.first, t);
    d.last = std::max(d.last, t);
    d.files.insert(files.begin(), files.end());
    if (d.agent.empty() && usable_agent(agent)) d.agent = agent;
    if (!d.developer) d.developer = developer;
    if (!d.developer_handle) d.developer_handle = handle;
    // The headline is the earliest intent a person wrote, else the earliest;
    // ties in time keep the row that came first.
    if (!intent.empty() && ((by_person && !d.intent_by_person) || (by_person == d.intent_by_person && t < d.intent_ts))) {
      // These three change together, because the next row is judged against them. Say a row not by
      // a person at time 100 is followed by one by a person at 200: the second takes over. A
      // person's row at 150 then replaces it, but another row not by a person at 50 does not.
      d.intent = intent;
      d.intent_by_person = by_person;
      d.intent_ts = t;
    }
  }
  return out;
}

std::vector<Row> rows(const std::vector<session::AgentSession>& recorded, std::map<std::string, DerivedSession> derived,
                      std::uint64_t now, const std::function<bool(std::uint32_t)>& alive) {
  std::vector<Row> out;
  // Each record takes its derived session out of the map, so what remains for the second loop are
  // ids without a record and no session is listed twice. The map is passed by value for this
  // reason.
  for (const session::AgentSession& s : recorded) {
    Row r;
    r.recorded = s;
    r.activity = s.last_activity;
    if (auto it = derived.find(s.session_id); it != derived.end()) {
      // The log may know of later work than the record does, and the later time decides both the
      // idle check and the sort.
      r.activity = std::max(r.activity, it->second.last);
      r.derived = std::move(it->second);
      derived.erase(it);
    }
    // The order of these tests matters. A record marked as ended stays so even if its process
    // number is in use, and a live process makes a session active however long it has been quiet.
    // After that only time counts: with activity at 1000 it is idle up to 2800 and ended from
    // 2801.
    if (s.phase == session::SessionPhase::Ended) r.status = "ENDED";
    else if (s.pid && alive(*s.pid)) r.status = "ACTIVE";
    else if (now <= r.activity + kIdleWindow) r.status = "IDLE";
    else r.status = "ENDED";
    out.push_back(std::move(r));
  }
  for (auto& [id, d] : derived) {
    Row r;
    r.activity = d.last;
    // A derived session has no process number to probe, so it can be idle or ended but not active.
    // Adding the window to the activity, and not subtracting from `now`, keeps a time in the
    // future from wrapping around.
    r.status = now <= d.last + kIdleWindow ? "IDLE" : "ENDED";
    r.derived = std::move(d);
    out.push_back(std::move(r));
  }
  // Stability keeps rows with equal activity in the order built above, recorded ones first.
  std::stable_sort(out.begin(), out.end(), [](const Row& a, const Row& b) { return a.activity > b.activity; });
  return out;
}

std::optional<std::string> developer_of(const Row& row) {
  std::optional<std::string> who;
  if (row.recorded) who = row.recorded->developer_handle ? row.recorded->developer_handle : row.recorded->developer;
  if (!who && row.derived) who = row.derived->developer_handle ? row.derived->developer_handle : row.derived->developer;
  if (!who) return std::nullopt;
  std::string_view t = text::trim(*who);
  // Cutting at the "@" shows a mail address without its domain.
  if (auto at = t.find('@'); at != std::string_view::npos) t = text::trim(t.substr(0, at));
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

namespace {

void print_row(const Setup& s, const Row& r, bool several_developers) {
  const bool c = s.colour;
  const std::string arrow = term::styled(c, "2", "↳");
  // A row without a record must have a derived session, or this reads an empty optional; `rows`
  // builds no other kind.
  const std::string id = r.recorded ? r.recorded->session_id : r.derived->session_id;
  std::string state = term::styled(c, "2", r.status);
  if (r.status == "ACTIVE") state = term::styled(c, "1;32", r.status);
  else if (r.status == "IDLE") state = term::styled(c, "33", r.status);

  std::string agent;
  if (r.recorded) {
    // A record whose agent is a placeholder such as "hook_auto" borrows the name found in the log.
    // If that is empty too, the row says "an agent".
    if (usable_agent(r.recorded->agent_id)) agent = r.recorded->agent_id;
    else if (r.derived) agent = r.derived->agent;
  } else {
    agent = r.derived->agent;
  }
  if (text::trim(agent).empty()) agent = "an agent";

  std::string for_developer;
  if (several_developers)
    if (auto who = developer_of(r)) for_developer = " for " + term::styled(c, "35", shown(*who));
  std::string on_branch;
  if (r.recorded && r.recorded->branch && !r.recorded->branch->empty())
    on_branch = " on " + term::styled(c, "33", shown(*r.recorded->branch));

  std::size_t files = 0;
  if (r.recorded) files = r.recorded->files_touched.size();
  // The larger count is taken and not the sum, since the record and the log can name the same
  // files.
  if (r.derived) files = std::max(files, r.derived->files.size());
  const std::uint32_t checkpoints = r.recorded ? r.recorded->checkpoint_count : 0;
  std::uint64_t tokens = 0;
  if (r.recorded && r.recorded->token_usage)
    tokens = r.recorded->token_usage->input_tokens + r.recorded->token_usage->output_tokens;
  // Thousands are rounded down: 1200 in and 300 out show as "1k tokens". Without any tokens the
  // part is left out.
  const std::string token_part = tokens > 0 ? term::styled(c, "2", fmt::format(" | {}k tokens", tokens / 1000)) : "";

  s.out << fmt::format("  {} {} [{}] — {}{}{} ({} files, {} checkpoints{})\n", term::styled(c, "36", "●"),
                       term::styled(c, "1", shown(id)), state, term::styled(c, "36", shown(agent)), for_developer, on_branch, files,
                       checkpoints, token_part);

  if (r.recorded && r.recorded->model_name && !r.recorded->model_name->empty())
    s.out << fmt::format("    {} model: {}\n", arrow, term::styled(c, "2", shown(*r.recorded->model_name)));
  std::optional<std::string> opening;
  // The recorded first prompt wins over the headline from the log, and the text is cut to 80
  // characters before its control characters are replaced.
  if (r.recorded && r.recorded->first_prompt) opening = *r.recorded->first_prompt;
  else if (r.derived && !r.derived->intent.empty()) opening = r.derived->intent;
  if (opening)
    s.out << fmt::format("    {} {}\n", arrow,
                         term::styled(c, "3;2", "\"" + shown(text::first_chars(*opening, kOpeningChars)) + "\""));
  if (r.recorded) {
    if (r.recorded->summary) s.out << fmt::format("    {} {}\n", arrow, term::styled(c, "2", shown(r.recorded->summary->outcome)));
  } else {
    // This line stands in for the summary when the session is known from the log alone.
    const std::uint64_t n = r.derived->intents;
    s.out << fmt::format("    {} from {} logged step{} — no app or account was involved\n", arrow, n, n == 1 ? "" : "s");
  }
  if (r.recorded && !r.recorded->subagents.empty()) {
    std::vector<std::string> runs;
    for (const auto& sub : r.recorded->subagents)
      runs.push_back(fmt::format("{}({})", shown(sub.agent_type), sub.ended_at ? "done" : "running"));
    s.out << fmt::format("    {} subagents: {}\n", arrow, term::styled(c, "2", text::join(runs, ", ")));
  }
}

}  // namespace

void run(const Setup& s, bool prune) {
  const bool c = s.colour;
  const std::string title = a11y_label("📋", "SESSIONS", s.context.var("ZELK_ACCESSIBLE"));
  s.out << "\n" << title << " " << term::styled(c, "1;36", "Zelk Agent Sessions") << "\n\n";
  const std::string broom = term::styled(c, "2", "🧹");
  if (prune) {
    // Pruning comes before the store is listed further down, so the table is built from what is
    // left.
    const std::uint64_t gone = session_age::cleanup_stale(s.context, s.store, session_age::kStaleDays);
    s.out << fmt::format("  {} Removed {} ended session(s) older than {} days.\n\n", broom, gone,
                         session_age::kStaleDays);
  } else if (const auto old = session_age::stale_sessions(s.context, s.store, session_age::kStaleDays); !old.empty()) {
    s.out << fmt::format("  {} {} ended session(s) older than {} days are still on disk — remove them with {}\n\n",
                         broom, old.size(), session_age::kStaleDays, term::styled(c, "36", "zelk sessions --prune"));
  }
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(s.context.now().time_since_epoch()).count();
  // A clock set before 1970 gives a negative count, which would become a huge number when made
  // unsigned; it is taken as 0.
  const std::uint64_t now = secs < 0 ? 0 : static_cast<std::uint64_t>(secs);

  // Stays empty outside a checkout or when the log cannot be read; the table then shows the
  // recorded sessions alone.
  std::map<std::string, DerivedSession> derived;
  if (auto root = worktree_paths::checkout_root_from(s.context.cwd))
    if (auto text = fs::read_file(intent_log::log_path(*root), {})) derived = sessions_from_intents(*text);
  const std::function<bool(std::uint32_t)> alive = s.alive ? s.alive : record_files::process_alive;
  const auto table = rows(s.store.list_sessions(), std::move(derived), now, alive);
  const std::string arrow = term::styled(c, "2", "↳");
  if (table.empty()) {
    s.out << fmt::format("  {} No sessions recorded yet.\n", arrow);
    s.out << fmt::format(
        "  {} A session appears here as soon as an agent does something in this repository — {} is enough, no "
        "account needed.\n",
        arrow, term::styled(c, "36", "zelk init"));
    return;
  }
  // Names are compared in lower case, so "Ana" and "ana" are one developer. All rows are counted,
  // even those beyond the shown 20, and the rows name their developer only when there is more than
  // one.
  std::set<std::string> developers;
  for (const Row& r : table)
    if (auto who = developer_of(r)) developers.insert(text::to_lower(*who));
  const bool several = developers.size() > 1;
  for (std::size_t i = 0; i < table.size() && i < kShown; ++i) print_row(s, table[i], several);
  if (table.size() > kShown) s.out << fmt::format("\n  {} {} more, not shown.\n", arrow, table.size() - kShown);
}

}  // namespace zelk::cmd_sessions
