// The JSON views of the memory and the edits of its non-entry parts.

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "memory/store/store.hpp"

namespace zelk::memory {

// Turns the stored memory into JSON for readers and carries out the edits of identity, components,
// decisions, sharing marks and removal. The views work on a freshly loaded copy and change
// nothing. The edits pass a callback to `change`, which runs it on the reloaded document and saves
// only if it returns true. Each callback stamps `last_updated` itself before asking for a save,
// and edits that may find nothing report that through a captured flag.
Json MemoryStore::entry_view(const MemoryEntry& e) {
  Json v = Json::object();
  v["id"] = e.id;
  v["content"] = e.content;
  v["tags"] = e.tags;
  if (e.source_commit) v["source_commit"] = *e.source_commit;
  if (e.source_symbol) v["source_symbol"] = *e.source_symbol;
  if (e.valid_from) v["valid_from"] = *e.valid_from;
  if (e.valid_to) {
    // The key is written only for entries with an end time and is never false, so readers test for
    // its presence.
    v["superseded"] = true;
    v["valid_to"] = *e.valid_to;
  }
  if (e.supersedes) v["supersedes"] = *e.supersedes;
  return v;
}

// Decisions appear under the key `timeline`. Missing paths and authors are shown as null, whereas
// `entry_view` leaves absent fields out.
Json MemoryStore::full_view() const {
  const ProjectMemory m = load();
  Json v = Json::object();
  v["identity"] = m.identity;
  v["stack"] = m.stack;
  Json arch = Json::array();
  for (const auto& c : m.architecture) {
    Json o = Json::object();
    o["name"] = c.name;
    o["kind"] = c.kind;
    o["path"] = c.path ? Json(*c.path) : Json(nullptr);
    o["description"] = c.description;
    o["connects_to"] = c.connects_to;
    arch.push_back(std::move(o));
  }
  v["architecture"] = std::move(arch);
  Json timeline = Json::array();
  for (const auto& d : m.decisions) {
    Json o = Json::object();
    o["date"] = d.date;
    o["title"] = d.title;
    o["description"] = d.description;
    o["category"] = d.category;
    o["author"] = d.author ? Json(*d.author) : Json(nullptr);
    timeline.push_back(std::move(o));
  }
  v["timeline"] = std::move(timeline);
  for (const auto& s : kSections) {
    Json list = Json::array();
    for (const auto& e : m.*s.list)
      if (e.live()) list.push_back(entry_view(e));
    v[std::string(s.name)] = std::move(list);
  }
  v["last_updated"] = m.last_updated;
  return v;
}

std::optional<Json> MemoryStore::compact_summary() const {
  const ProjectMemory m = load();
  // Only these three parts decide: a memory holding nothing but gotchas or decisions gives no
  // summary.
  if (m.identity.empty() && m.architecture.empty() && m.context.empty()) return std::nullopt;
  Json v = Json::object();
  if (!m.identity.empty()) v["project"] = m.identity;
  if (!m.stack.empty()) v["stack"] = m.stack;
  // The counts are plain section sizes and include closed entries.
  v["entries"] = Json{{"architecture", m.architecture.size()},
                      {"decisions", m.decisions.size()},
                      {"conventions", m.conventions.size()},
                      {"gotchas", m.gotchas.size()},
                      {"context", m.context.size()}};
  if (!m.gotchas.empty()) {
    Json g = Json::array();
    // Takes the first five in stored order. With 8 gotchas the note below reads "+3 more".
    for (std::size_t i = 0; i < m.gotchas.size() && i < 5; ++i) g.push_back(m.gotchas[i].content);
    v["gotchas"] = std::move(g);
  }
  if (m.gotchas.size() > 5)
    v["gotchas_truncated"] = fmt::format("+{} more — call zelk_memory_read for all", m.gotchas.size() - 5);
  v["hint"] = "Call `zelk_memory_read` for full project memory (architecture, decisions, conventions).";
  const std::uint64_t size = file_size();
  std::optional<std::string> compaction;
  // At most one recommendation is given, and file size goes first. The limit is in bytes but the
  // text divides by 1024, so 50001 bytes are shown as 48KB. The section limits are exclusive: 30
  // entries pass, 31 do not.
  if (size > 50000) compaction = fmt::format("Memory file is {}KB — compaction recommended", size / 1024);
  else if (m.conventions.size() > 30) compaction = fmt::format("{} conventions — compaction recommended", m.conventions.size());
  else if (m.gotchas.size() > 30) compaction = fmt::format("{} gotchas — compaction recommended", m.gotchas.size());
  else if (m.context.size() > 30)
    compaction = fmt::format("{} context entries — compaction recommended", m.context.size());
  if (compaction) v["compaction"] = *compaction;
  // Integer division, so a file under 1024 bytes shows 0.
  v["size_kb"] = size / 1024;
  return v;
}

std::optional<FoundEntry> MemoryStore::find_entry(std::string_view id) const { return find_entry_in(load(), id); }

namespace {

// Shared body of the two sharing edits: finds the entry under the lock and lets `set` alter it.
// Both times are taken before the lock is requested, so waiting for it does not move them.
Result<bool> mark(const MemoryStore& store, std::string_view id,
                  const std::function<void(MemoryEntry&, const std::string&)>& set) {
  bool found = false;
  const std::string now = rfc3339_now(store.context());
  const std::uint64_t secs = unix_now(store.context());
  auto r = store.change([&](ProjectMemory& m) -> Result<bool> {
    MemoryEntry* e = find_entry_mut(m, id);
    // An unknown id is no error: false skips the save and the caller gets a Result holding false.
    if (!e) return false;
    set(*e, now);
    m.last_updated = secs;
    found = true;
    return true;
  });
  // The flag is set before the save happens, so a failed save must be checked first or it would
  // pass as success.
  if (!r) return std::unexpected(r.error());
  return found;
}

}  // namespace

Result<bool> MemoryStore::mark_shared(std::string_view id, std::string_view signature) const {
  return mark(*this, id, [&](MemoryEntry& e, const std::string& now) {
    e.shared_at = now;
    e.shared_signature = std::string(signature);
  });
}

// Withdrawing keeps the entry itself and leaves the time of withdrawal in place of the signature.
Result<bool> MemoryStore::mark_unshared(std::string_view id) const {
  return mark(*this, id, [](MemoryEntry& e, const std::string& now) {
    e.shared_at.reset();
    e.shared_signature.reset();
    e.shared_retracted_at = now;
  });
}

// Replaces both values as a whole; an empty stack clears the stored one.
Result<void> MemoryStore::set_identity(std::string_view identity, std::vector<std::string> stack) const {
  return change([&](ProjectMemory& m) -> Result<bool> {
    m.identity = cut_text(identity);
    m.stack = stack;
    m.last_updated = unix_now(context_);
    return true;
  });
}

Result<void> MemoryStore::add_component(ArchComponent component) const {
  component.description = cut_text(component.description);
  return change([&](ProjectMemory& m) -> Result<bool> {
    // Erasing by name before appending makes this an update. The component moves to the end, and
    // since the cap drops from the front, it becomes the last to be lost.
    std::erase_if(m.architecture, [&](const ArchComponent& c) { return c.name == component.name; });
    m.architecture.push_back(component);
    m.last_updated = unix_now(context_);
    return true;
  });
}

Result<void> MemoryStore::add_timeline(TimelineEntry decision) const {
  decision.description = cut_text(decision.description);
  return change([&](ProjectMemory& m) -> Result<bool> {
    // Both title and date must match, so the same title on another day is a new decision.
    const bool known = std::any_of(m.decisions.begin(), m.decisions.end(), [&](const TimelineEntry& d) {
      return d.title == decision.title && d.date == decision.date;
    });
    // A known decision is not appended or updated, yet the callback still returns true, so the
    // document is stamped and saved.
    if (!known) m.decisions.push_back(decision);
    m.last_updated = unix_now(context_);
    return true;
  });
}

Result<bool> MemoryStore::forget(std::string_view id) const {
  bool removed = false;
  auto r = change([&](ProjectMemory& m) -> Result<bool> {
    std::size_t n = 0;
    // Runs over all sections and does not stop at the first hit, so duplicates and closed entries
    // go too.
    for (const auto& s : kSections) n += std::erase_if(m.*s.list, [&](const MemoryEntry& e) { return e.id == id; });
    n += std::erase_if(m.decisions, [&](const TimelineEntry& d) { return d.title == id; });
    // Without a match the file is left as it was, and `last_updated` does not move.
    if (n == 0) return false;
    m.last_updated = unix_now(context_);
    removed = true;
    return true;
  });
  if (!r) return std::unexpected(r.error());
  return removed;
}

}  // namespace zelk::memory
