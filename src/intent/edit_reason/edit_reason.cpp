#include "intent/edit_reason/edit_reason.hpp"

#include <nlohmann/json.hpp>

#include "zelk/repo.hpp"
#include "zelk/fs.hpp"
#include "zelk/json.hpp"
#include "zelk/text.hpp"

namespace zelk::edit_reason {
namespace {

namespace stdfs = std::filesystem;

std::optional<ReasonMap> parse_map(std::string_view text) {
  auto node = json::parse_node(text);
  if (!node || node->kind != json::Node::Kind::Object) return std::nullopt;
  ReasonMap map;
  // A file key given twice keeps its later reason, as a map read back would.
  for (const auto& [key, value] : node->members) {
    auto fields = json::Fields::of(value, "struct Reason");
    if (!fields) return std::nullopt;
    auto why = fields->text("why");
    auto at = fields->u64("at");
    auto session = fields->opt_text("session");
    if (!why || !at || !session) return std::nullopt;
    map[key] = Reason{std::move(*why), *at, std::move(*session)};
  }
  return map;
}

Json to_json(const ReasonMap& map) {
  Json out = Json::object();
  for (const auto& [key, r] : map) {
    Json v = Json::object();
    v["why"] = r.why;
    v["at"] = r.at;
    if (r.session) v["session"] = *r.session;
    out[key] = std::move(v);
  }
  return out;
}

// Serialises record and take across processes: each reads, changes and
// replaces the whole file, and two overlapping changes would otherwise lose one.
Result<fs::FileLock> lock_reasons(const stdfs::path& root) {
  const repo::Layout layout(root);
  if (auto made = fs::create_directories(layout.dir()); !made) return std::unexpected(made.error());
  return fs::FileLock::acquire(layout.edit_reasons_lock());
}

stdfs::path canonical_or(const stdfs::path& p) {
  std::error_code ec;
  stdfs::path c = stdfs::canonical(p, ec);
  return ec ? p : c;
}

}  // namespace

stdfs::path reasons_path(const stdfs::path& root) { return repo::Layout(root).edit_reasons(); }

ReasonMap load(const stdfs::path& root, std::uint64_t now) {
  ReasonMap map;
  if (auto text = fs::read_file(reasons_path(root))) {
    if (auto parsed = parse_map(*text)) map = std::move(*parsed);
  }
  const std::uint64_t cutoff = now > kLifetimeSeconds ? now - kLifetimeSeconds : 0;
  std::erase_if(map, [cutoff](const auto& entry) { return entry.second.at < cutoff; });
  return map;
}

Result<void> save(const stdfs::path& root, const ReasonMap& map) {
  // A temporary file renamed over the reasons; under `.zelk` no link is
  // followed, so a planted one never leads the write out of the repository.
  return fs::write_bytes(reasons_path(root), json::dump_pretty(to_json(map)));
}

Result<void> record(const stdfs::path& root, const stdfs::path& file, std::string_view why,
                    std::optional<std::string> session, std::uint64_t now) {
  const std::string_view trimmed = text::trim(why);
  if (trimmed.empty()) return {};
  // Without the lock nothing is written rather than a map that may undo another writer's.
  auto lock = lock_reasons(root);
  if (!lock) return std::unexpected(lock.error());
  ReasonMap map = load(root, now);
  Reason r{std::string(trimmed), now, std::nullopt};
  if (session && !session->empty()) r.session = std::move(session);
  map[key_for(root, file)] = std::move(r);
  return save(root, map);
}

std::optional<Reason> take(const stdfs::path& root, const stdfs::path& file, std::uint64_t now) {
  // Most calls find no reason for their file: they read the reasons once and
  // leave the file and its lock alone. One that finds a reason takes it under
  // the lock, from the file as it is then.
  const ReasonMap first = load(root, now);
  if (first.empty()) return std::nullopt;
  const std::string key = key_for(root, file);
  if (!first.contains(key)) return std::nullopt;
  // Without the lock the reason stays where it is, for the next edit of the
  // file to take while it is fresh.
  auto lock = lock_reasons(root);
  if (!lock) return std::nullopt;
  ReasonMap map = load(root, now);
  std::optional<Reason> taken;
  if (auto it = map.find(key); it != map.end()) {
    taken = std::move(it->second);
    map.erase(it);
    // A map that cannot be written back keeps the reason: it is handed out
    // again, at worst, until it ages out, and is never lost before its edit.
    if (!save(root, map)) return std::nullopt;
  }
  return taken;
}

std::string key_for(const stdfs::path& root, const stdfs::path& file) {
  const stdfs::path joined = file.is_absolute() ? file : root / file;
  const stdfs::path path = canonical_or(joined);
  const stdfs::path base = canonical_or(root);

  // Component-wise prefix test, like a path's own strip-prefix.
  stdfs::path rest;
  bool under = true;
  auto p = path.begin();
  for (auto b = base.begin(); b != base.end(); ++b, ++p) {
    if (b->empty() && std::next(b) == base.end()) break;  // a trailing separator
    if (p == path.end() || *p != *b) {
      under = false;
      break;
    }
  }
  if (under) {
    for (; p != path.end(); ++p) {
      if (!p->empty() && *p != ".") rest /= *p;
    }
  }
  std::string key = json::utf8_lossy(under ? rest.native() : path.native());
  std::size_t lead = 0;
  while (lead < key.size() && key[lead] == '/') ++lead;
  return key.substr(lead);
}

}  // namespace zelk::edit_reason
