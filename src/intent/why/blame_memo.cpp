/*
 * Keeps answers to blame questions in one newest-first JSON list per checkout, shared by the paths
 * asked about. `remember` loads the list, puts the new answer first and writes the list back under
 * a lock. `recall` loads the same list without that lock and copies one path's answers into a
 * `Known`, whose lookups then need no file.
 */
#include "intent/why/blame_memo.hpp"

#include <algorithm>
#include <filesystem>
#include <vector>

#include "intent/why/memo_file.hpp"
#include "zelk/json.hpp"

namespace zelk::why::blame_memo {

namespace {

namespace stdfs = std::filesystem;

// The newest answers kept; older ones fall out first.
constexpr std::size_t kEntries = 64;
constexpr std::string_view kKey = "blame";

struct Entry {
  Question question;
  std::string by;
};

stdfs::path memo_path(const std::string& workdir) { return memo_file::path(workdir, "why_blame.json"); }

// Upper-case digits are refused too, so ids can be compared as plain strings.
bool is_commit_id(const Json& v) {
  if (!v.is_string()) return false;
  const std::string& s = v.get_ref<const std::string&>();
  return s.size() == 40 &&
         std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// The remembered answers, newest first; an entry that is damaged anywhere is
// left out.
std::vector<Entry> load(const stdfs::path& file) {
  std::vector<Entry> entries;
  for (const Json& e : memo_file::read_list(file, kKey)) {
    auto commit = e.find("commit");
    auto path = e.find("path");
    auto line = e.find("line");
    auto by = e.find("by");
    if (commit == e.end() || path == e.end() || line == e.end() || by == e.end()) continue;
    // The unsigned check comes before the number is read, so a negative or fractional line drops
    // the entry.
    if (!is_commit_id(*commit) || !path->is_string() || !line->is_number_unsigned() || !is_commit_id(*by)) continue;
    const auto n = line->get<std::uint64_t>();
    if (n == 0) continue;
    entries.push_back({{commit->get<std::string>(), path->get<std::string>(), static_cast<std::size_t>(n)},
                       by->get<std::string>()});
    // Damaged entries were skipped above and do not count towards the limit.
    if (entries.size() == kEntries) break;
  }
  return entries;
}

}  // namespace

std::optional<std::string> Known::find(std::string_view commit, std::size_t line) const {
  auto it = by_.find(std::pair<std::string, std::size_t>(std::string(commit), line));
  if (it == by_.end()) return std::nullopt;
  return it->second;
}

void Known::add(std::string commit, std::size_t line, std::string by) {
  // `emplace` keeps the answer already there: as `load` yields the newest first, the newest wins
  // over a duplicate.
  by_.emplace(std::pair(std::move(commit), line), std::move(by));
}

Known recall(const std::string& workdir, std::string_view path) {
  Known known;
  for (Entry& e : load(memo_path(workdir))) {
    if (e.question.path == path) known.add(std::move(e.question.commit), e.question.line, std::move(e.by));
  }
  return known;
}

void remember(const std::string& workdir, const Question& question, std::string_view by) {
  if (!json::is_valid_utf8(question.path) || !json::is_valid_utf8(by) || !memo_file::can_remember(workdir)) return;
  const stdfs::path file = memo_path(workdir);
  // Held from the load to the write, so another holder's update cannot fall between them and be
  // lost.
  const memo_file::UpdateLock lock(file);
  std::vector<Entry> entries = load(file);
  // An answer given again moves to the front instead of taking a second place; with 64 entries
  // held, it pushes none out.
  std::erase_if(entries, [&](const Entry& e) { return e.question == question; });
  entries.insert(entries.begin(), Entry{question, std::string(by)});
  if (entries.size() > kEntries) entries.resize(kEntries);
  Json list = Json::array();
  for (const Entry& e : entries) {
    list.push_back({{"commit", e.question.commit}, {"path", e.question.path}, {"line", e.question.line}, {"by", e.by}});
  }
  memo_file::write_list(file, kKey, std::move(list));
}

}  // namespace zelk::why::blame_memo
