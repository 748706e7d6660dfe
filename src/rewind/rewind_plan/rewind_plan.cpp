/*
 * Turns what a rewind has found into what the user reads, and picks the version an undo goes back
 * to. Definitions that share a name go through describe_matches, whose result feeds
 * ambiguity_message for text and to_json for JSON. A filled-in Preview becomes text through render
 * or an object through its own to_json, and both ask no_change, so the two forms agree on whether
 * anything would differ. Nothing here reads or writes files or keeps state between calls.
 */
#include "rewind/rewind_plan/rewind_plan.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "code/parser/semantic_parser.hpp"
#include "zelk/text.hpp"

namespace zelk::rewind_plan {

namespace {

// The first `limit` characters (code points) of a UTF-8 text and whether it
// was longer.
std::pair<std::string_view, bool> first_chars(std::string_view text, std::size_t limit) {
  // i moves by whole characters, so the cut does not land inside a multi-byte one. A text of
  // exactly `limit` characters ends with i at its size and counts as not cut.
  std::size_t i = 0;
  for (std::size_t count = 0; count < limit && i < text.size(); ++count) i += zelk::text::char_len(text, i);
  return {text.substr(0, i), i < text.size()};
}

// Expects trailing whitespace to be gone already: "a\nb" has one line feed and gives 2, while
// "a\nb\n" would give 3.
std::size_t line_count(std::string_view trimmed) {
  if (trimmed.empty()) return 0;
  return static_cast<std::size_t>(std::count(trimmed.begin(), trimmed.end(), '\n')) + 1;
}

}  // namespace

Json to_json(const SymbolMatch& match) {
  Json j = Json::object();
  j["line"] = match.line;
  j["signature"] = match.signature;
  return j;
}

std::vector<SymbolMatch> describe_matches(std::string_view file_text, const std::vector<parser::NodeMatch>& matches) {
  std::vector<SymbolMatch> out;
  out.reserve(matches.size());
  for (const auto& m : matches) {
    SymbolMatch s;
    // A start beyond the text is clamped, because the iterator arithmetic below would otherwise
    // run past the end.
    const std::size_t start = std::min(m.start, file_text.size());
    s.line = static_cast<std::uint32_t>(std::count(file_text.begin(), file_text.begin() + start, '\n') + 1);
    std::string_view rest = m.text;
    while (true) {
      std::size_t nl = rest.find('\n');
      // On the last line nl is npos and substr takes all that remains, so that line is still
      // examined before the loop ends.
      std::string_view line = text::trim_ascii(rest.substr(0, nl));
      if (!line.empty()) {
        s.signature = std::string(line);
        break;
      }
      if (nl == std::string_view::npos) break;
      rest.remove_prefix(nl + 1);
    }
    s.source = m.text;
    out.push_back(std::move(s));
  }
  return out;
}

std::string ambiguity_message(std::string_view name, std::size_t count, std::string_view file,
                              const std::vector<SymbolMatch>& matches) {
  std::string out =
      fmt::format("'{}' names {} different things in {}, so Zelk can't tell which one you mean:\n", name, count, file);
  for (const auto& m : matches) {
    auto [head, cut] = first_chars(m.signature, 100);
    out += fmt::format("  line {}: {}{}\n", m.line, head, cut ? "…" : "");
  }
  out += "Nothing was changed. Open the file at one of those lines and bring that piece back from there.";
  return out;
}

std::optional<std::size_t> undo_candidate(const std::vector<rewind_search::Candidate>& list) {
  for (std::size_t i = 0; i < list.size(); ++i) {
    // get_if yields null for an origin that is not a snapshot, so such entries are passed over but
    // still count towards the index.
    auto s = std::get_if<rewind_search::Origin::Snapshot>(&list[i].origin.value);
    if (s && s->trigger == "pre_rewind") return i;
  }
  return std::nullopt;
}

// Without a current text this is false, so putting back a missing symbol counts as a change.
bool Preview::no_change() const { return current && text::trim_end_ascii(*current) == text::trim_end_ascii(restored); }

std::string Preview::render() const {
  std::string out;
  if (deleted)
    out += fmt::format("'{}' is not in {} right now. Bringing it back would put it in again.\n", identifier, file);
  else
    out += fmt::format("'{}' in {} would go back to an earlier version.\n", identifier, file);
  out += fmt::format("  from: {}\n", origin);
  if (candidates_considered > 1)
    out += fmt::format("  ({} saved versions exist; this is the most recent one that differs)\n", candidates_considered);
  if (no_change()) {
    out += "  This would change nothing — the saved version and the current one are the same.\n";
    return out;
  }
  if (current) {
    // Trimming first keeps line_count right and leaves the format string to add the single closing
    // line feed.
    std::string_view now = text::trim_end_ascii(*current);
    out += fmt::format("\n--- now ({} lines)\n{}\n", line_count(now), now);
  }
  std::string_view after = text::trim_end_ascii(restored);
  out += fmt::format("\n+++ after ({} lines)\n{}\n", line_count(after), after);
  out += fmt::format("\nNothing else in {} would change.\n", file);
  return out;
}

Json Preview::to_json() const {
  Json j = Json::object();
  j["identifier"] = identifier;
  j["file"] = file;
  j["deleted"] = deleted;
  j["origin"] = origin;
  // An absent text is written as null, so the key is there in either case.
  j["current"] = current ? Json(*current) : Json(nullptr);
  j["restored"] = restored;
  j["candidates_considered"] = static_cast<std::uint64_t>(candidates_considered);
  j["no_change"] = no_change();
  return j;
}

}  // namespace zelk::rewind_plan
