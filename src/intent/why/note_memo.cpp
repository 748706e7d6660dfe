#include "intent/why/note_memo.hpp"

#include <filesystem>
#include <optional>
#include <vector>

#include "intent/why/memo_file.hpp"
#include "zelk/json.hpp"

namespace zelk::why::note_memo {

namespace {

namespace stdfs = std::filesystem;

// The newest notes kept; older ones fall out first.
constexpr std::size_t kEntries = 64;
constexpr std::string_view kKey = "notes";

struct Entry {
  std::string blob;
  std::string id;
};

stdfs::path memo_path(const std::string& workdir) { return memo_file::path(workdir, "why_notes.json"); }

// The remembered notes, newest first.
std::vector<Entry> load(const stdfs::path& file) {
  std::vector<Entry> entries;
  for (const Json& e : memo_file::read_list(file, kKey)) {
    auto blob = e.find("blob");
    auto id = e.find("id");
    if (blob == e.end() || id == e.end() || !blob->is_string() || !id->is_string()) continue;
    entries.push_back({blob->get<std::string>(), id->get<std::string>()});
    if (entries.size() == kEntries) break;
  }
  return entries;
}

}  // namespace

std::optional<std::string> recall(const std::string& workdir, std::string_view blob) {
  for (Entry& e : load(memo_path(workdir)))
    if (e.blob == blob) return std::move(e.id);
  return std::nullopt;
}

void remember(const std::string& workdir, std::string_view blob, std::string_view id, bool wait) {
  if (!json::is_valid_utf8(blob) || !json::is_valid_utf8(id) || !memo_file::can_remember(workdir)) return;
  const stdfs::path file = memo_path(workdir);
  const memo_file::UpdateLock lock(file, wait);
  if (!lock.may_write()) return;
  std::vector<Entry> entries = load(file);
  std::erase_if(entries, [&](const Entry& e) { return e.blob == blob; });
  entries.insert(entries.begin(), Entry{std::string(blob), std::string(id)});
  if (entries.size() > kEntries) entries.resize(kEntries);
  Json list = Json::array();
  for (const Entry& e : entries) list.push_back({{"blob", e.blob}, {"id", e.id}});
  memo_file::write_list(file, kKey, std::move(list));
}

}  // namespace zelk::why::note_memo
