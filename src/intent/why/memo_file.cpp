#include "intent/why/memo_file.hpp"

#include <cstddef>
#include <system_error>
#include <utility>

#include "zelk/fs.hpp"
#include "zelk/repo.hpp"

namespace zelk::why::memo_file {

namespace {
// A memory is a few dozen short entries; anything larger is not ours.
constexpr std::size_t kMaxBytes = 1 << 20;
}  // namespace

std::filesystem::path path(const std::string& workdir, std::string_view name) {
  return repo::Layout{std::filesystem::path(workdir)}.dir() / "cache" / name;
}

bool can_remember(const std::string& workdir) {
  std::error_code ec;
  return std::filesystem::is_directory(repo::Layout{std::filesystem::path(workdir)}.dir(), ec);
}

UpdateLock::UpdateLock(const std::filesystem::path& file, bool wait) {
  const std::filesystem::path lock_file = fs::side_lock_file(file);
  if (wait) {
    if (auto lock = fs::FileLock::acquire(lock_file)) held_.emplace(std::move(*lock));
    return;
  }
  auto lock = fs::FileLock::try_acquire(lock_file);
  if (lock && !*lock) {
    may_write_ = false;
  } else if (lock) {
    held_ = std::move(*lock);
  }
}

std::optional<std::string> read_text(const std::filesystem::path& file) {
  fs::ReadOptions options;
  options.max_bytes = kMaxBytes;
  auto text = fs::read_file(file, options);
  if (!text) return std::nullopt;
  return std::move(*text);
}

std::vector<Json> read_list(const std::filesystem::path& file, std::string_view key) {
  auto text = read_text(file);
  if (!text) return {};
  return list_in(*text, key);
}

std::vector<Json> list_in(std::string_view text, std::string_view key) {
  std::vector<Json> out;
  auto value = json::parse(text);
  if (!value || !value->is_object()) return out;
  auto list = value->find(key);
  if (list == value->end() || !list->is_array()) return out;
  for (Json& e : *list) {
    if (e.is_object()) out.push_back(std::move(e));
  }
  return out;
}

std::optional<fs::PendingWrite> begin_write(const std::filesystem::path& file) {
  fs::WriteOptions options;
  options.durable = false;
  // Its writers take the update lock one at a time (see UpdateLock).
  options.through_spare = true;
  auto write = fs::PendingWrite::open(file, options);
  if (!write) return std::nullopt;
  return std::move(*write);
}

void finish_list(fs::PendingWrite& write, std::string_view key, Json list) {
  Json whole = Json::object();
  whole[std::string(key)] = std::move(list);
  // Ignored: a memory is only a shortcut; one that cannot be written leaves
  // the file as it was, and the answer is found again the next time.
  if (write.put(whole.dump())) (void)write.finish();
}

void write_list(const std::filesystem::path& file, std::string_view key, Json list) {
  if (auto write = begin_write(file)) finish_list(*write, key, std::move(list));
}

}  // namespace zelk::why::memo_file
