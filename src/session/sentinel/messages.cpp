// Sentinel messages: one file each in `sentinel/messages`, read by the
// sessions they are addressed to, and the marker of waiting messages.

#include <algorithm>
#include <nlohmann/json.hpp>

#include "session/record_files/record_files.hpp"
#include "session/record_files/stamped_cache.hpp"
#include "session/sentinel/sentinel.hpp"
#include "session/worktree_paths/worktree_paths.hpp"
#include "zelk/fs.hpp"
#include "zelk/json.hpp"
#include "zelk/json_record.hpp"
#include "zelk/text.hpp"
#include "zelk/uuid.hpp"

namespace zelk::sentinel {

namespace {

using json::Need;

// The one table serves both directions: message_from_text parses through it and to_json writes
// through it, so a stored key and its struct member are paired only here. Being a function-local
// static, it is built once, on first use.
const json::Record<SentinelMessage>& message_record() {
  static const json::Record<SentinelMessage> table{
      record_files::kStored,
      {json::field("id", &SentinelMessage::id, json::as_text, Need::required),
       json::field("from_session", &SentinelMessage::from_session, json::as_text, Need::required),
       json::field("from_agent", &SentinelMessage::from_agent, json::as_text, Need::required),
       json::nullable("to_session", &SentinelMessage::to_session, json::as_text),
       json::field("content", &SentinelMessage::content, json::as_text, Need::required),
       json::field("timestamp", &SentinelMessage::timestamp, json::as_u64, Need::required),
       json::field("read_by", &SentinelMessage::read_by, json::text_list, Need::required),
       json::nullable("from_worktree", &SentinelMessage::from_worktree, json::as_text),
       json::nullable("to_worktree", &SentinelMessage::to_worktree, json::as_text),
       json::nullable("to_agent", &SentinelMessage::to_agent, json::as_text)}};
  return table;
}

// Folds only the ASCII letters A to Z; other bytes, such as those of multi-byte UTF-8 characters,
// pass through unchanged, and the locale plays no part.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool iequals(std::string_view a, std::string_view b) { return lower(a) == lower(b); }

bool has(const std::vector<std::string>& v, std::string_view s) { return std::find(v.begin(), v.end(), s) != v.end(); }

}  // namespace

Json to_json(const SentinelMessage& message) { return message_record().write(message); }

std::optional<SentinelMessage> message_from_text(std::string_view text) {
  return record_files::from_text(message_record(), text);
}

// The target matches either the whole agent name or the part before its first '-', ':' or '_',
// ignoring ASCII case. Agent "Builder-x-2" matches "builder" and "builder-x-2" but not
// "builder-x", since only the first separator cuts. The reverse does not hold: agent "builder"
// does not match target "builder-x". A target that is blank after trimming matches every agent.
bool agent_matches(std::string_view agent, std::string_view target) {
  const std::string a = lower(agent);
  const std::string t = lower(zelk::text::trim_ascii(target));
  if (t.empty()) return true;
  if (a == t) return true;
  auto cut = a.find_first_of("-:_");
  return cut != std::string::npos && a.substr(0, cut) == t;
}

// A session address decides alone; the checkout and agent fields are then not looked at. Otherwise
// both of those must pass, and an absent one passes, so a message with none of the three reaches
// everyone. A reader without a checkout name counts as "main". A reader whose agent is unknown
// fails any message that carries to_agent, even a blank one.
bool addressed_to(const SentinelMessage& m, std::string_view session, const std::optional<std::string>& checkout,
                  const std::optional<std::string>& agent) {
  if (m.to_session) return *m.to_session == session;
  if (m.to_worktree && !iequals(checkout.value_or("main"), *m.to_worktree)) return false;
  if (!m.to_agent) return true;
  if (!agent) return false;
  return agent_matches(*agent, *m.to_agent);
}

// The cache is a function-local static, shared by every instance in the process. That works
// because it is keyed by file path and keep_only touches just this instance's folder.
std::vector<SentinelMessage> SentinelDerudur::all_messages() const {
  std::vector<SentinelMessage> out;
  // Counted after every tool call: a message file unchanged since the last
  // count is not read and parsed again.
  static record_files::StampedCache<SentinelMessage> kept;
  const stdfs::path dir = messages_dir();
  const std::vector<stdfs::path> files = record_files::json_files(dir);
  kept.keep_only(dir, files);
  for (const stdfs::path& file : files) {
    // A file that cannot be read or parsed yields nothing, which the cache does not keep, so it is
    // tried again on each call and left out of the result meanwhile.
    auto m = kept.get(file, [](const stdfs::path& f) -> std::optional<SentinelMessage> {
      auto text = fs::read_file(f);
      if (!text) return std::nullopt;
      return message_from_text(*text);
    });
    // get returns a copy, so moving out of it leaves the kept value intact.
    if (m) out.push_back(std::move(*m));
  }
  return out;
}

// The session's claims record, when it loads, supplies the checkout, and the agent too unless the
// caller names one. Without a record the checkout comes from cwd_ and the agent may stay unset.
std::pair<std::optional<std::string>, std::optional<std::string>> SentinelDerudur::reader_context(
    std::string_view session_id, const std::optional<std::string>& agent) const {
  if (auto r = load_claims(session_id)) return {r->worktree, agent ? agent : std::optional<std::string>(r->agent_id)};
  return {worktree_paths::current_worktree(cwd_), agent};
}

// Only looks: nothing is marked as read here, so repeated calls give the same messages until
// read_messages_as stores a mark.
std::vector<SentinelMessage> SentinelDerudur::get_unread_messages(std::string_view session_id) const {
  const auto [checkout, agent] = reader_context(session_id, std::nullopt);
  std::vector<SentinelMessage> out;
  for (SentinelMessage& m : all_messages())
    if (addressed_to(m, session_id, checkout, agent) && m.from_session != session_id && !has(m.read_by, session_id))
      out.push_back(std::move(m));
  // Newest first; messages with equal timestamps keep the order in which their files were listed.
  std::stable_sort(out.begin(), out.end(),
                   [](const SentinelMessage& a, const SentinelMessage& b) { return a.timestamp > b.timestamp; });
  return out;
}

std::size_t SentinelDerudur::unread_count(std::string_view session_id) const {
  return get_unread_messages(session_id).size();
}

std::vector<std::pair<SentinelMessage, bool>> SentinelDerudur::read_messages_as(
    const std::string& session_id, const std::optional<std::string>& agent, std::size_t limit) const {
  // sentinel_write creates no folders, so they must exist before the marks are written. This also
  // carries over legacy messages before the listing below.
  ensure_dirs();
  const auto [checkout, reader_agent] = reader_context(session_id, agent);
  // Each message with the file it was read from, which is the file its mark
  // goes back to: the id inside is the writer's word, not a path.
  std::vector<std::pair<stdfs::path, SentinelMessage>> kept;
  for (const stdfs::path& file : record_files::json_files(messages_dir())) {
    auto text = fs::read_file(file);
    if (!text) continue;
    auto m = message_from_text(*text);
    // The session's own sent messages are listed as well, unlike in get_unread_messages.
    if (m && (m->from_session == session_id || addressed_to(*m, session_id, checkout, reader_agent)))
      kept.emplace_back(file, std::move(*m));
  }
  std::stable_sort(kept.begin(), kept.end(),
                   [](const auto& a, const auto& b) { return a.second.timestamp > b.second.timestamp; });
  std::vector<std::pair<SentinelMessage, bool>> out;
  for (auto& [file, m] : kept) {
    if (has(m.read_by, session_id)) {
      out.emplace_back(std::move(m), false);
      continue;
    }
    m.read_by.push_back(session_id);
    // Ignored: a mark that cannot be stored shows the message as new again next time.
    (void)sentinel_write(file, json::dump_pretty(to_json(m)));
    out.emplace_back(std::move(m), true);
  }
  // Recounted after the loop so that the count sees the marks just stored.
  update_unread_marker();
  if (out.size() > limit) out.resize(limit);
  return out;
}

std::size_t SentinelDerudur::cleanup_old_messages() const {
  const std::uint64_t now = now_();
  std::size_t removed = 0;
  for (const stdfs::path& file : record_files::json_files(messages_dir())) {
    auto text = fs::read_file(file);
    if (!text) continue;
    auto m = message_from_text(*text);
    // The first comparison keeps the unsigned subtraction from wrapping when a timestamp lies
    // ahead of the clock. With timestamp 1000, a message stays at 4600 (age 3600) and goes at
    // 4601. Files that do not parse are left in place.
    if (!m || now <= m->timestamp || now - m->timestamp <= 3600) continue;
    (void)fs::remove_file(file);  // counted either way; the next clean-up tries again
    ++removed;
  }
  if (removed > 0) update_unread_marker();
  return removed;
}

Result<SentinelMessage> SentinelDerudur::send_message(const std::string& from_session, const std::string& from_agent,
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
  // The sender starts out as a reader, so its own message is never new to it.
  m.read_by = {from_session};
  m.from_worktree = worktree_paths::current_worktree(cwd_);
  // Unlike the marker, a failed write of the message itself is returned to the caller, and no
  // recount follows.
  if (auto written = sentinel_write(messages_dir() / (m.id + ".json"), json::dump_pretty(to_json(m))); !written)
    return std::unexpected(written.error());
  update_unread_marker();
  return m;
}

// Recounted and written under the markers' lock, as the collision marker is;
// its failures are ignored for the same reason.
void SentinelDerudur::update_unread_marker() const {
  auto lock = fs::FileLock::acquire(markers_lock());
  if (!lock) return;
  // Only sessions with a readable claims record can be waiting; with none, the count is zero and
  // the marker goes.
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
        // The same rule as addressed_to, with checkout and agent taken from the claims record; a
        // change to one must be made in the other.
        recipient = (!m.to_worktree || iequals(r.worktree.value_or("main"), *m.to_worktree)) &&
                    (!m.to_agent || agent_matches(r.agent_id, *m.to_agent));
      }
      if (recipient) {
        // One waiting session is enough: a message that three sessions have yet to read adds 1,
        // not 3.
        waiting = true;
        break;
      }
    }
    if (waiting) ++count;
  }
  if (count > 0) (void)sentinel_write(unread_marker(), std::to_string(count));
  else (void)fs::remove_file(unread_marker());
}

// A plain function name is returned as it is. A name starting with "__file__" becomes the last
// path component of what follows it, or of `file` when nothing follows: "__file__" with
// "src/a/b.cpp" gives "b.cpp (whole file)", and "__file__lib/x.cpp" gives "x.cpp (whole file)".
std::string claim_label(std::string_view function_name, std::string_view file) {
  constexpr std::string_view kWhole = "__file__";
  if (!function_name.starts_with(kWhole)) return std::string(function_name);
  std::string_view target = function_name.substr(kWhole.size());
  if (target.empty()) target = file;
  const auto slash = target.rfind('/');
  return std::string(slash == std::string_view::npos ? target : target.substr(slash + 1)) + " (whole file)";
}

}  // namespace zelk::sentinel
