#include "intent/why/note_memo.hpp"

#include <filesystem>
#include <vector>

#include "zelk/fs.hpp"
#include "zelk/json.hpp"
#include "zelk/repo.hpp"

namespace zelk::why::note_memo {

namespace {

namespace stdfs = std::filesystem;

// The newest notes kept; older ones fall out first.
constexpr std::size_t kEntries = 64;
constexpr std::size_t kMaxBytes = 1 << 20;

struct Entry {
  std::string blob;
  std::string id;
};

stdfs::path memo_file(const std::string& workdir) {
  // Beside the other caches under `.zelk/cache/`, which `.zelk/.gitignore` leaves out.
  return repo::Layout{stdfs::path(workdir)}.dir() / "cache" / "why_notes.json";
}

// The remembered notes, newest first; a missing, foreign or damaged file
// remembers nothing.
std::vector<Entry> load(const stdfs::path& file) {
  std::vector<Entry> entries;
  fs::ReadOptions options;
  options.max_bytes = kMaxBytes;
  auto text = fs::read_file(file, options);
  if (!text) return entries;
  auto value = json::parse(*text);
  if (!value || !value->is_object()) return entries;
  auto list = value->find("notes");
  if (list == value->end() || !list->is_array()) return entries;
  for (const Json& e : *list) {
    if (!e.is_object()) continue;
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
  for (Entry& e : load(memo_file(workdir)))
    if (e.blob == blob) return std::move(e.id);
  return std::nullopt;
}

void remember(const std::string& workdir, std::string_view blob, std::string_view id) {
  const repo::Layout layout{stdfs::path(workdir)};
  std::error_code ec;
  if (!json::is_valid_utf8(blob) || !json::is_valid_utf8(id) || !stdfs::is_directory(layout.dir(), ec)) return;
  const stdfs::path file = memo_file(workdir);
  // Re-read under the side-file lock, so a `why` running beside this one
  // keeps what it added. Ignored: without the lock the memory is still
  // written, unguarded.
  auto lock = fs::FileLock::acquire(fs::side_lock_file(file));
  std::vector<Entry> entries = load(file);
  std::erase_if(entries, [&](const Entry& e) { return e.blob == blob; });
  entries.insert(entries.begin(), Entry{std::string(blob), std::string(id)});
  if (entries.size() > kEntries) entries.resize(kEntries);
  Json list = Json::array();
  for (const Entry& e : entries) list.push_back({{"blob", e.blob}, {"id", e.id}});
  fs::WriteOptions options;
  options.durable = false;
  // Ignored: a memory that cannot be kept is read again the next time.
  (void)fs::write_bytes(file, Json{{"notes", std::move(list)}}.dump(), options);
}

}  // namespace zelk::why::note_memo
