// Sentinel messages: one file each in `sentinel/messages`, read by the
// sessions they are addressed to, and the marker of waiting messages.

#include <algorithm>
#include <nlohmann/json.hpp>

#include "session/sentinel/sentinel.hpp"
#include "session/worktree_paths/worktree_paths.hpp"
#include "zelk/fs.hpp"
#include "zelk/json.hpp"
#include "zelk/uuid.hpp"

namespace zelk::sentinel {

namespace {

template <class T>
Json opt(const std::optional<T>& v) {
  return v ? Json(*v) : Json(nullptr);
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string_view trim(std::string_view s) {
  auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && ws(s.front())) s.remove_prefix(1);
  while (!s.empty() && ws(s.back())) s.remove_suffix(1);
  return s;
}

bool iequals(std::string_view a, std::string_view b) { return lower(a) == lower(b); }

bool has(const std::vector<std::string>& v, std::string_view s) { return std::find(v.begin(), v.end(), s) != v.end(); }

}  // namespace

Json to_json(const SentinelMessage& m) {
  Json o = Json::object();
  o["id"] = m.id;
  o["from_session"] = m.from_session;
  o["from_agent"] = m.from_agent;
  o["to_session"] = opt(m.to_session);
  o["content"] = m.content;
  o["timestamp"] = m.timestamp;
  Json read = Json::array();
  for (const std::string& s : m.read_by) read.push_back(s);
  o["read_by"] = std::move(read);
  o["from_worktree"] = opt(m.from_worktree);
  o["to_worktree"] = opt(m.to_worktree);
  o["to_agent"] = opt(m.to_agent);
  return o;
}

std::optional<SentinelMessage> message_from_text(std::string_view text) {
  auto node = json::parse_node(text);
  if (!node) return std::nullopt;
  auto f = json::Fields::of(*node, "a map", json::Duplicates::error);
  if (!f) return std::nullopt;
  auto id = f->text("id");
  auto from_session = f->text("from_session");
  auto from_agent = f->text("from_agent");
  auto to_session = f->opt_text("to_session");
  auto content = f->text("content");
  auto ts = f->u64("timestamp");
  auto read_by = f->field("read_by", [](const json::Node& n) { return json::as_list(n, json::as_text); });
  auto from_wt = f->opt_text("from_worktree");
  auto to_wt = f->opt_text("to_worktree");
  auto to_agent = f->opt_text("to_agent");
  if (!id || !from_session || !from_agent || !to_session || !content || !ts || !read_by || !from_wt || !to_wt ||
      !to_agent)
    return std::nullopt;
  return SentinelMessage{std::move(*id),      std::move(*from_session), std::move(*from_agent), std::move(*to_session),
                         std::move(*content), *ts,                      std::move(*read_by),    std::move(*from_wt),
                         std::move(*to_wt),   std::move(*to_agent)};
}

bool agent_matches(std::string_view agent, std::string_view target) {
  const std::string a = lower(agent);
  const std::string t = lower(trim(target));
  if (t.empty()) return true;
  if (a == t) return true;
  auto cut = a.find_first_of("-:_");
  return cut != std::string::npos && a.substr(0, cut) == t;
}

bool addressed_to(const SentinelMessage& m, std::string_view session, const std::optional<std::string>& checkout,
                  const std::optional<std::string>& agent) {
  if (m.to_session) return *m.to_session == session;
  if (m.to_worktree && !iequals(checkout.value_or("main"), *m.to_worktree)) return false;
  if (!m.to_agent) return true;
  if (!agent) return false;
  return agent_matches(*agent, *m.to_agent);
}

std::vector<SentinelMessage> SentinelDerudur::all_messages() const {
  std::vector<SentinelMessage> out;
  std::error_code ec;
  stdfs::directory_iterator it(messages_dir(), ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    if (it->path().extension() != ".json") continue;
    auto text = fs::read_file(it->path());
    if (!text) continue;
    if (auto m = message_from_text(*text)) out.push_back(std::move(*m));
  }
  return out;
}

std::vector<SentinelMessage> SentinelDerudur::get_unread_messages(std::string_view session_id) const {
  // The reader's checkout and agent come from its claims record when it has
  // one (none there is the main checkout), else from this process's checkout.
  std::optional<std::string> checkout;
  std::optional<std::string> agent;
  if (auto r = load_claims(session_id)) {
    checkout = r->worktree;
    agent = r->agent_id;
  } else {
    checkout = worktree::paths::current_worktree(cwd_);
  }
  std::vector<SentinelMessage> out;
  for (SentinelMessage& m : all_messages())
    if (addressed_to(m, session_id, checkout, agent) && m.from_session != session_id && !has(m.read_by, session_id))
      out.push_back(std::move(m));
  std::stable_sort(out.begin(), out.end(),
                   [](const SentinelMessage& a, const SentinelMessage& b) { return a.timestamp > b.timestamp; });
  return out;
}

std::size_t SentinelDerudur::unread_count(std::string_view session_id) const {
  return get_unread_messages(session_id).size();
}

SentinelMessage SentinelDerudur::send_message(const std::string& from_session, const std::string& from_agent,
                                              const std::optional<std::string>& to_session,
                                              const std::string& content) const {
  ensure_dirs();
  SentinelMessage m;
  m.id = "msg-" + uuid::v4().substr(0, 8);
  m.from_session = from_session;
  m.from_agent = from_agent;
  m.to_session = to_session;
  m.content = content;
  m.timestamp = now_();
  m.read_by = {from_session};
  m.from_worktree = worktree::paths::current_worktree(cwd_);
  (void)sentinel_write(messages_dir() / (m.id + ".json"), json::dump_pretty(to_json(m)));
  update_unread_marker();
  return m;
}

void SentinelDerudur::update_unread_marker() const {
  const std::vector<SentinelClaims> claims = load_all_claims();
  std::uint64_t count = 0;
  for (const SentinelMessage& m : all_messages()) {
    bool waiting = false;
    for (const SentinelClaims& r : claims) {
      if (r.session_id == m.from_session || has(m.read_by, r.session_id)) continue;
      bool recipient;
      if (m.to_session) {
        recipient = *m.to_session == r.session_id;
      } else {
        recipient = (!m.to_worktree || iequals(r.worktree.value_or("main"), *m.to_worktree)) &&
                    (!m.to_agent || agent_matches(r.agent_id, *m.to_agent));
      }
      if (recipient) {
        waiting = true;
        break;
      }
    }
    if (waiting) ++count;
  }
  std::error_code ec;
  if (count > 0) (void)sentinel_write(unread_marker(), std::to_string(count));
  else stdfs::remove(unread_marker(), ec);
}

}  // namespace zelk::sentinel
