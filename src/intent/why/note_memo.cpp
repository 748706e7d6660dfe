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

// A string of the memory as its writer writes an id: printable ASCII
// without escapes, from its opening quote through its closing one.
std::optional<std::string_view> plain_string(std::string_view& text) {
  if (!text.starts_with('"')) return std::nullopt;
  std::size_t at = 1;
  while (at < text.size() && text[at] != '"') {
    const char c = text[at];
    if (c < 0x20 || c > 0x7e || c == '\\') return std::nullopt;
    ++at;
  }
  if (at == text.size()) return std::nullopt;
  const std::string_view out = text.substr(1, at - 1);
  text.remove_prefix(at + 1);
  return out;
}

bool take(std::string_view& text, std::string_view what) {
  if (!text.starts_with(what)) return false;
  text.remove_prefix(what.size());
  return true;
}

// The entries of a memory exactly as `remember` writes it (compact, each
// entry its blob and then its id, no escapes), read without building a JSON
// value: the post-commit hook keeps dozens of them, and the value tree of
// those costs more than the rest of an answer that finds its note here.
// Nothing for any other text, which the JSON parser then reads.
std::optional<std::vector<Entry>> plain_entries(std::string_view text) {
  std::vector<Entry> entries;
  if (!take(text, "{\"notes\":[")) return std::nullopt;
  if (!take(text, "]")) {
    do {
      if (!take(text, "{\"blob\":")) return std::nullopt;
      auto blob = plain_string(text);
      if (!blob || !take(text, ",\"id\":")) return std::nullopt;
      auto id = plain_string(text);
      if (!id || !take(text, "}")) return std::nullopt;
      if (entries.size() < kEntries) entries.push_back({std::string(*blob), std::string(*id)});
    } while (take(text, ","));
    if (!take(text, "]")) return std::nullopt;
  }
  if (!take(text, "}") || !text.empty()) return std::nullopt;
  return entries;
}

// The remembered notes, newest first.
std::vector<Entry> load(const stdfs::path& file) {
  auto text = memo_file::read_text(file);
  if (!text) return {};
  if (auto plain = plain_entries(*text)) return std::move(*plain);
  std::vector<Entry> entries;
  for (const Json& e : memo_file::list_in(*text, kKey)) {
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

struct Remembering::Held {
  std::string blob;
  memo_file::UpdateLock lock;
  std::vector<Entry> entries;
  std::optional<fs::PendingWrite> write;
};

Remembering::Remembering(const std::string& workdir, std::string_view blob, bool wait) {
  if (!json::is_valid_utf8(blob) || !memo_file::can_remember(workdir)) return;
  const stdfs::path file = memo_path(workdir);
  auto held = std::make_unique<Held>(Held{std::string(blob), memo_file::UpdateLock(file, wait), {}, {}});
  if (!held->lock.may_write()) return;
  held->entries = load(file);
  held->write = memo_file::begin_write(file);
  if (held->write) held_ = std::move(held);
}

Remembering::~Remembering() = default;

void Remembering::finish(std::string_view id) {
  if (!held_ || !json::is_valid_utf8(id)) return;
  std::vector<Entry>& entries = held_->entries;
  std::erase_if(entries, [&](const Entry& e) { return e.blob == held_->blob; });
  entries.insert(entries.begin(), Entry{held_->blob, std::string(id)});
  if (entries.size() > kEntries) entries.resize(kEntries);
  Json list = Json::array();
  for (const Entry& e : entries) list.push_back({{"blob", e.blob}, {"id", e.id}});
  memo_file::finish_list(*held_->write, kKey, std::move(list));
  held_.reset();
}

void remember(const std::string& workdir, std::string_view blob, std::string_view id, bool wait) {
  if (!json::is_valid_utf8(id)) return;
  Remembering(workdir, blob, wait).finish(id);
}

}  // namespace zelk::why::note_memo
