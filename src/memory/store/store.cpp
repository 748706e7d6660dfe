/*
 * Loads, trims and saves the memory file of a checkout. Edits go through change, which locks,
 * reads the document afresh, runs the callback and saves only if that returns true. A missing file
 * is an empty memory, but an unreadable one stops the edit, so it is not replaced by an empty
 * document. Since save takes no lock, a direct caller has to keep other writers away itself.
 */
#include "memory/store/store.hpp"

#include <sys/stat.h>

#include <algorithm>

#include <fmt/format.h>

#include "session/worktree_paths/worktree_paths.hpp"
#include "zelk/fs.hpp"
#include "zelk/time.hpp"

namespace zelk::memory {

namespace stdfs = std::filesystem;

namespace {
constexpr std::string_view kMemoryFile = "memory.json";
}

std::uint64_t unix_now(const repo::Context& context) {
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(context.now().time_since_epoch()).count();
  // A clock set before 1970 gives 0; the cast alone would wrap to a huge number.
  return secs < 0 ? 0 : static_cast<std::uint64_t>(secs);
}

std::string rfc3339_now(const repo::Context& context) {
  return time::format_rfc3339(std::chrono::time_point_cast<std::chrono::nanoseconds>(context.now()),
                              time::Digits::autosi, false);
}

// Drops expired active work first, so it takes no room under the section limit. Testing added_at
// <= now also guards the unsigned subtraction: 100 - 105 would wrap to an enormous age.
void trim_for_save(ProjectMemory& memory, std::uint64_t now) {
  // An entry stamped after `now` (a clock running ahead elsewhere) has no age yet.
  std::erase_if(memory.active_work,
                [&](const MemoryEntry& e) { return e.added_at <= now && now - e.added_at >= kActiveWorkSeconds; });
  for (const auto& s : kSections) {
    auto& list = memory.*s.list;
    if (list.size() <= kMaxSectionEntries) continue;
    // Live entries come first, then newer ones, so the resize cuts old closed entries first. With
    // room for two, live 10, closed 30 and live 20 sort to live 20, live 10, closed 30, and the
    // closed one goes although it is newest.
    std::stable_sort(list.begin(), list.end(), [](const MemoryEntry& a, const MemoryEntry& b) {
      if (a.live() != b.live()) return a.live();
      return a.added_at > b.added_at;
    });
    list.resize(kMaxSectionEntries);
  }
  // Cuts from the front, so the components and decisions at the end of their lists survive.
  if (memory.architecture.size() > kMaxComponents)
    memory.architecture.erase(memory.architecture.begin(),
                              memory.architecture.end() - static_cast<std::ptrdiff_t>(kMaxComponents));
  if (memory.decisions.size() > kMaxDecisions)
    memory.decisions.erase(memory.decisions.begin(),
                           memory.decisions.end() - static_cast<std::ptrdiff_t>(kMaxDecisions));
}

stdfs::path MemoryStore::file() const { return worktree_paths::private_zelk_path(context_.cwd, kMemoryFile); }

Result<ProjectMemory> MemoryStore::load_strict() const {
  // Reading makes nothing: a view of a checkout without memory leaves it as it was.
  const stdfs::path path = file();
  auto text = fs::read_file(path);
  if (!text) {
    if (text.error().reason == Reason::not_found) return ProjectMemory{};
    return fail(fmt::format("the memory file {} cannot be read ({}); it is left as it is", path.string(),
                            text.error().message),
                Reason::read);
  }
  auto memory = read_memory(*text);
  if (!memory)
    return fail(fmt::format("the memory file {} is not a valid memory document ({}); it is left as it is — "
                            "resolve it by hand (a merge conflict?) before changing the memory",
                            path.string(), memory.error().message),
                Reason::read);
  return memory;
}

// Drops the error, so the result can be empty for an unreadable file and must not be saved back.
ProjectMemory MemoryStore::load() const {
  auto memory = load_strict();
  return memory ? std::move(*memory) : ProjectMemory{};
}

// Trims the caller's object too; pointers into its lists may not survive the call.
Result<void> MemoryStore::save(ProjectMemory& memory) const {
  trim_for_save(memory, unix_now(context_));
  const std::string text = write_memory(memory);
  fs::WriteOptions options;
  options.create_dirs = false;
  if (auto w = fs::write_bytes(file(), text, options); !w)
    return fail("Write error: " + w.error().message);
  return {};
}

std::uint64_t MemoryStore::file_size() const {
  struct stat st{};
  if (::stat(file().c_str(), &st) != 0) return 0;
  return static_cast<std::uint64_t>(st.st_size);
}

Result<void> MemoryStore::change(const std::function<Result<bool>(ProjectMemory&)>& fn) const {
  const stdfs::path path = file();
  // Needed before the save, which does not create directories itself.
  if (auto d = fs::create_directories(path.parent_path()); !d)
    return fail(fmt::format("cannot create {}: {}", path.parent_path().string(), d.error().message));
  auto lock = fs::FileLock::acquire(fs::side_lock_file(path));
  if (!lock) return fail(fmt::format("cannot lock the memory file {}: {}", path.string(), lock.error().message));
  ProjectMemory memory;
  ZELK_TAKE(memory, load_strict());
  bool changed = false;
  // An error from fn leaves before the save, so the file keeps its old content.
  ZELK_TAKE(changed, fn(memory));
  if (!changed) return {};
  return save(memory);
}

}  // namespace zelk::memory
