// Session transcripts: one compact JSON line per turn in
// `transcripts/<session_id>.jsonl`, trimmed to the last lines after each append.

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "session/record_files/record_files.hpp"
#include "session/session_store/session_store.hpp"
#include "zelk/fs.hpp"
#include "zelk/json.hpp"
#include "zelk/json_record.hpp"
#include "zelk/text.hpp"

namespace zelk::session {

namespace {

// The bytes of the longest prefix of at most `cap` bytes that ends on a
// character boundary.
std::string_view utf8_prefix(std::string_view s, std::size_t cap) {
  return s.substr(0, text::floor_char_boundary(s, cap));
}

const json::Record<TranscriptEntry>& transcript_record() {
  static const json::Record<TranscriptEntry> table{
      record_files::kStored,
      {json::field("role", &TranscriptEntry::role, json::as_text, json::Need::required),
       json::field("content", &TranscriptEntry::content, json::as_text, json::Need::required),
       json::field("timestamp", &TranscriptEntry::timestamp, json::as_u64, json::Need::required),
       json::field("session_id", &TranscriptEntry::session_id, json::as_text, json::Need::required)}};
  return table;
}

}  // namespace

std::string transcript_line(const TranscriptEntry& entry) { return json::dump(transcript_record().write(entry)); }

std::optional<TranscriptEntry> read_transcript_line(std::string_view line) {
  return record_files::from_text(transcript_record(), line);
}

Result<void> SessionDerudur::append_transcript(const std::string& role, const std::string& content) const {
  if (auto made = make_dirs(); !made) return made;
  auto active = get_active_session();
  const std::string id = active ? active->session_id : "unknown";
  if (!file_safe_id(id)) return fail(fmt::format("session id `{}` names no file", id));
  // Append and trim are one step under the transcripts' lock: a trim decides
  // on the lines as they stand under it, so it never drops a line another
  // writer appended after this one looked.
  const fs::LineLog log(transcript_path(id), transcripts_lock());
  auto held = log.lock();
  if (!held) return std::unexpected(held.error());
  auto lines = held->lines();
  if (!lines) return std::unexpected(lines.error());
  std::string line = transcript_line(TranscriptEntry{role, content, now(), id});
  if (lines->size() + 1 <= kTranscriptLines) return held->append({std::move(line)});
  std::vector<std::string> kept(lines->end() - static_cast<std::ptrdiff_t>(kTranscriptLines - 1), lines->end());
  kept.push_back(std::move(line));
  return held->replace(kept);
}

std::vector<TranscriptEntry> SessionDerudur::get_transcript(std::string_view session_id) const {
  ensure_dirs();
  std::vector<TranscriptEntry> out;
  if (!file_safe_id(session_id)) return out;
  auto text = fs::read_file(transcript_path(session_id));
  if (!text || !json::is_valid_utf8(*text)) return out;
  for (std::string_view line : zelk::text::split_lines(*text))
    if (auto e = read_transcript_line(line)) out.push_back(std::move(*e));
  return out;
}

std::string SessionDerudur::condense_transcript(std::string_view session_id) const {
  std::string out;
  for (const TranscriptEntry& e : get_transcript(session_id)) {
    const char* label = e.role == "user" ? "U" : e.role == "assistant" ? "A" : e.role == "tool_use" ? "T" : "?";
    out += "[";
    out += label;
    out += "] ";
    std::string_view body = utf8_prefix(e.content, 200);
    out.append(body);
    if (body.size() < e.content.size()) out += "...";
    out += "\n";
  }
  return out;
}

std::uint64_t SessionDerudur::turn_count(std::string_view session_id) const {
  std::uint64_t n = 0;
  for (const TranscriptEntry& e : get_transcript(session_id))
    if (e.role == "user") ++n;
  return n;
}

}  // namespace zelk::session
