// Sentinel zones and their glob matcher.

#include "host/host_db/zone_db.hpp"

#include <SQLiteCpp/SQLiteCpp.h>
#include <re2/re2.h>

#include <exception>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "host/host_db/connection_impl.hpp"
#include "zelk/uuid.hpp"

namespace zelk::host_db {

namespace {

// A pattern's program may use this much memory; one that needs more does
// not compile and so matches nothing.
constexpr std::int64_t kPatternMemory = 1 << 20;

// Runs the body and turns whatever derives from std::exception into a "database: ..." error, so
// the throws of SQLiteCpp and of text_col leave the functions below as a failed Result. The return
// type is the body's own, which is why each lambda passed in spells out its Result type.
template <class F>
auto guarded(F&& body) -> decltype(body()) {
  try {
    return body();
  } catch (const std::exception& e) {
    return std::unexpected(Error{std::string("database: ") + e.what()});
  }
}

// SQLite types each value rather than each column, and getString would quietly convert a number or
// a NULL. Throwing here makes get_zones fail as a whole instead of returning a row with an
// invented value.
std::string text_col(const SQLite::Column& col) {
  if (!col.isText()) throw std::runtime_error(std::string("column `") + col.getName() + "` is not text");
  return col.getString();
}

// The two extra parse arguments make bad JSON come back as a discarded value instead of an
// exception. One element that is not a string drops the whole list: ["a", 1] gives no patterns,
// and such a zone conflicts with nothing.
std::vector<std::string> stored_patterns(const std::string& text) {
  const nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_array()) return {};
  std::vector<std::string> out;
  for (const auto& p : j) {
    if (!p.is_string()) return {};
    out.push_back(p.get<std::string>());
  }
  return out;
}

// Scans the original text from left to right and never looks again at what it has put in, so "***"
// with "**" replaced keeps its last star. The searched text must not be empty, since an empty
// match would never move the scan forward.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (true) {
    const auto at = text.find(from, i);
    if (at == std::string::npos) break;
    out.append(text, i, at - i);
    out.append(to);
    i = at + from.size();
  }
  out.append(text, i, std::string::npos);
  text = std::move(out);
}

}  // namespace

std::string glob_to_regex(const std::string& pattern) {
  std::string re = pattern;
  replace_all(re, ".", "\\.");
  replace_all(re, "**", "DOUBLESTAR");
  replace_all(re, "*", "[^/]*");
  replace_all(re, "DOUBLESTAR", ".*");
  return "^" + re + "$";
}

bool glob_match(const std::string& pattern, const std::string& path) {
  RE2::Options options;
  // A malformed pattern is ordinary input here, and RE2 would otherwise log each one that fails to
  // compile.
  options.set_log_errors(false);
  options.set_max_mem(kPatternMemory);
  const RE2 re(glob_to_regex(pattern), options);
  if (!re.ok()) return false;
  // FullMatch holds the whole path to the expression even where the added anchors bind to one
  // branch only: "a|b" becomes "^a|b$", which a plain search would find in "xb".
  return RE2::FullMatch(path, re);
}

Result<std::string> create_zone(Connection& c, const std::string& org_id, const std::string& repo_id,
                                const std::string& user_id, const std::vector<std::string>& patterns,
                                const std::string& mode, const std::optional<std::string>& label) {
  return guarded([&]() -> Result<std::string> {
    std::string patterns_text = "[]";
    try {
      // dump throws on text that is not valid UTF-8. The inner catch keeps that from failing the
      // insert: the zone is stored with an empty list.
      patterns_text = nlohmann::json(patterns).dump();
    } catch (const std::exception&) {
      patterns_text = "[]";
    }
    SQLite::Statement s(c.impl().db,
                        "INSERT INTO sentinel_zones (id, org_id, repo_id, user_id, patterns, mode, label, created_at) "
                        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
    std::string id = uuid::v4();
    s.bind(1, id);
    s.bind(2, org_id);
    s.bind(3, repo_id);
    s.bind(4, user_id);
    s.bind(5, patterns_text);
    s.bind(6, mode);
    if (label) s.bind(7, *label);
    else s.bind(7);
    s.bind(8, c.now());
    s.exec();
    return id;
  });
}

Result<std::vector<ZoneRow>> get_zones(Connection& c, const std::string& repo_id) {
  return guarded([&]() -> Result<std::vector<ZoneRow>> {
    SQLite::Statement s(c.impl().db,
                        "SELECT z.id, z.org_id, z.repo_id, z.user_id, u.username, z.patterns, z.mode, z.label, "
                        "z.created_at FROM sentinel_zones z JOIN users u ON z.user_id = u.id WHERE z.repo_id = ?1 "
                        "ORDER BY z.created_at");
    s.bind(1, repo_id);
    std::vector<ZoneRow> rows;
    while (s.executeStep()) {
      ZoneRow r;
      r.id = text_col(s.getColumn(0));
      r.org_id = text_col(s.getColumn(1));
      r.repo_id = text_col(s.getColumn(2));
      r.user_id = text_col(s.getColumn(3));
      r.username = text_col(s.getColumn(4));
      r.patterns = stored_patterns(text_col(s.getColumn(5)));
      r.mode = text_col(s.getColumn(6));
      // The label is the one column read here that may be NULL, so it is tested first; text_col
      // would throw on it.
      if (!s.getColumn(7).isNull()) r.label = text_col(s.getColumn(7));
      r.created_at = text_col(s.getColumn(8));
      rows.push_back(std::move(r));
    }
    return rows;
  });
}

Result<std::vector<ZoneRow>> check_zone_conflict(Connection& c, const std::string& repo_id,
                                                 const std::string& user_id, const std::string& file_path) {
  auto zones = get_zones(c, repo_id);
  if (!zones) return std::unexpected(std::move(zones.error()));
  std::vector<ZoneRow> kept;
  for (ZoneRow& z : *zones) {
    // The user's own zones never count as conflicts, and skipping them here also saves compiling
    // their patterns.
    if (z.user_id == user_id) continue;
    for (const std::string& p : z.patterns)
      if (glob_match(p, file_path)) {
        // The move takes away the very pattern list the inner loop is walking, so the break must
        // follow at once. It also keeps a zone from being listed once for each pattern that
        // matches.
        kept.push_back(std::move(z));
        break;
      }
  }
  return kept;
}

Result<std::int64_t> delete_zone(Connection& c, const std::string& zone_id, const std::string& user_id) {
  return guarded([&]() -> Result<std::int64_t> {
    // Ownership is part of the condition, so an unknown id and another user's zone both come back
    // as 0 rows, not as an error.
    SQLite::Statement s(c.impl().db, "DELETE FROM sentinel_zones WHERE id = ?1 AND user_id = ?2");
    s.bind(1, zone_id);
    s.bind(2, user_id);
    return static_cast<std::int64_t>(s.exec());
  });
}

}  // namespace zelk::host_db
