#include "history/cmd_sessions/cmd_sessions.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include <nlohmann/json.hpp>

#include "intent/intent_log/intent_log.hpp"
#include "session/record_files/process_alive.hpp"
#include "session/session_age/session_age.hpp"
#include "zelk/fs.hpp"
#include "zelk/json.hpp"
#include "zelk/text.hpp"

namespace zelk::cmd_sessions {

namespace {

constexpr std::uint64_t kIdleWindow = 1800;

std::string ago(std::uint64_t now, std::uint64_t t) {
  if (t == 0) return "-";
  const std::uint64_t d = now > t ? now - t : 0;
  if (d < 60) return fmt::format("{}s ago", d);
  if (d < 3600) return fmt::format("{}m ago", d / 60);
  if (d < 86400) return fmt::format("{}h ago", d / 3600);
  return fmt::format("{}d ago", d / 86400);
}

}  // namespace

std::map<std::string, DerivedSession> sessions_from_intents(std::string_view log_text) {
  std::map<std::string, DerivedSession> out;
  std::size_t pos = 0;
  while (pos < log_text.size()) {
    auto nl = log_text.find('\n', pos);
    if (nl == std::string_view::npos) nl = log_text.size();
    const std::string_view line = log_text.substr(pos, nl - pos);
    pos = nl + 1;
    auto row = json::parse(line);
    if (!row || !row->is_object()) continue;
    auto sid = row->find("session_id");
    auto ts = row->find("timestamp");
    if (sid == row->end() || !sid->is_string() || ts == row->end() || !ts->is_number_unsigned()) continue;
    const std::string id(text::trim(sid->get_ref<const std::string&>()));
    const auto t = ts->get<std::uint64_t>();
    if (id.empty() || t == 0) continue;
    DerivedSession& d = out[id];
    d.session_id = id;
    ++d.intents;
    d.first = d.first == 0 ? t : std::min(d.first, t);
    d.last = std::max(d.last, t);
  }
  return out;
}

std::vector<Row> rows(const std::vector<session::AgentSession>& recorded, std::map<std::string, DerivedSession> derived,
                      std::uint64_t now, const std::function<bool(std::uint32_t)>& alive) {
  std::vector<Row> out;
  for (const session::AgentSession& s : recorded) {
    Row r;
    r.recorded = s;
    r.activity = s.last_activity;
    if (auto it = derived.find(s.session_id); it != derived.end()) {
      r.activity = std::max(r.activity, it->second.last);
      r.derived = std::move(it->second);
      derived.erase(it);
    }
    if (s.phase == session::SessionPhase::Ended) r.status = "ENDED";
    else if (s.pid && alive(*s.pid)) r.status = "ACTIVE";
    else if (now <= r.activity + kIdleWindow) r.status = "IDLE";
    else r.status = "ENDED";
    out.push_back(std::move(r));
  }
  for (auto& [id, d] : derived) {
    Row r;
    r.activity = d.last;
    r.status = now <= d.last + kIdleWindow ? "IDLE" : "ENDED";
    r.derived = std::move(d);
    out.push_back(std::move(r));
  }
  std::stable_sort(out.begin(), out.end(), [](const Row& a, const Row& b) { return a.activity > b.activity; });
  return out;
}

void run(const Setup& s, bool prune) {
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(s.context.now().time_since_epoch()).count();
  const std::uint64_t now = secs < 0 ? 0 : static_cast<std::uint64_t>(secs);
  if (prune) {
    const std::uint64_t gone = session_age::cleanup_stale(s.context, s.store, session_age::kStaleDays);
    s.out << fmt::format("Pruned {} ended session(s) older than {} days.\n\n", gone, session_age::kStaleDays);
  }
  std::map<std::string, DerivedSession> derived;
  if (s.context.root)
    if (auto text = fs::read_file(intent_log::log_path(*s.context.root), {})) derived = sessions_from_intents(*text);
  const auto table = rows(s.store.list_sessions(), std::move(derived), now, record_files::process_alive);
  s.out << "Zelk Agent Sessions\n";
  if (table.empty()) {
    s.out << "  No agent sessions recorded in this checkout.\n";
    return;
  }
  s.out << fmt::format("  {:<7} {:<28} {:<10} {:>7} {:>7}  {}\n", "STATUS", "SESSION", "AGENT", "FILES", "INTENTS",
                       "LAST ACTIVE");
  for (const Row& r : table) {
    const std::string id = r.recorded ? r.recorded->session_id : r.derived->session_id;
    const std::string agent = r.recorded ? r.recorded->agent_id : std::string("-");
    const std::string files = r.recorded ? std::to_string(r.recorded->files_touched.size()) : std::string("-");
    const std::uint64_t intents = r.derived ? r.derived->intents : 0;
    s.out << fmt::format("  {:<7} {:<28} {:<10} {:>7} {:>7}  {}\n", r.status, id, agent, files, intents,
                         ago(now, r.activity));
  }
}

}  // namespace zelk::cmd_sessions
