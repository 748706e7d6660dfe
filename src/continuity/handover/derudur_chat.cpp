/*
 * Joins the two halves of a chat into one list, oldest turn first. The newer turns are copied out
 * of the session document, and its `chat_start` count decides whether the archive is opened at all
 * and how many turns are taken from it. Trouble with the archive costs only the archived turns:
 * the newer ones are still returned, with a warning on `err`.
 */
#include "continuity/handover/derudur_chat.hpp"

#include <fmt/format.h>

#include "zelk/fs.hpp"
#include "zelk/json.hpp"

namespace zelk::handover {

namespace {

bool blank(std::string_view line) {
  return line.find_first_not_of(" \t\r\n\v\f") == std::string_view::npos;
}

}  // namespace

std::vector<Json> transcript(const std::filesystem::path& sessions_dir, std::string_view session_id,
                             const Json& document, std::ostream& err) {
  std::vector<Json> newer;
  if (document.is_object()) {
    auto chat = document.find("chat");
    if (chat != document.end() && chat->is_array()) newer.assign(chat->begin(), chat->end());
  }
  // Only a non-negative whole number counts the archived turns; anything else
  // means the session never archived and the archive is not opened.
  std::uint64_t archived = 0;
  if (document.is_object()) {
    auto start = document.find("chat_start");
    // Json can hold a positive whole number as signed or unsigned. Trying unsigned first keeps a
    // count above the signed 64-bit range intact.
    if (start != document.end() && start->is_number_unsigned()) {
      archived = start->get<std::uint64_t>();
    } else if (start != document.end() && start->is_number_integer() && start->get<std::int64_t>() > 0) {
      archived = static_cast<std::uint64_t>(start->get<std::int64_t>());
    }
  }
  if (archived == 0) return newer;

  const std::filesystem::path archive = sessions_dir / (std::string(session_id) + ".chat.jsonl");
  auto text = fs::read_file(archive);
  if (!text || !json::is_valid_utf8(*text)) {
    err << fmt::format("warn: derudur session {} archives {} turns in {} — unreadable\n", session_id, archived,
                       archive.string());
    return newer;
  }
  std::vector<Json> turns;
  std::string_view rest = *text;
  // Only parsed turns use up the count: with a count of 2, a blank or broken line is passed over
  // and two good turns are still taken.
  while (!rest.empty() && turns.size() < archived) {
    const std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    // Without a line feed `end` is npos, and `end + 1` would wrap to 0 and read the same line
    // forever.
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (blank(line)) continue;
    auto turn = json::parse(line);
    if (!turn) {
      err << fmt::format("warn: skipping unreadable turn in {}: {}\n", archive.string(), turn.error().message);
      continue;
    }
    turns.push_back(std::move(*turn));
  }
  turns.insert(turns.end(), std::make_move_iterator(newer.begin()), std::make_move_iterator(newer.end()));
  return turns;
}

}  // namespace zelk::handover
