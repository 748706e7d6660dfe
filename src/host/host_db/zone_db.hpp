#pragma once
// Sentinel zones: a member's claim on paths of a repository, as glob
// patterns with a mode ("block" exactly blocks; any other text warns) and an
// optional label. Patterns come from users and are matched while the
// database lock is held, so they compile to an automaton (RE2): a match
// takes time linear in the path, however the pattern is written.

#include <optional>
#include <string>
#include <vector>

#include "host/host_db/host_db.hpp"
#include "zelk/error.hpp"

namespace zelk::host_db {

struct ZoneRow {
  std::string id;
  std::string org_id;
  std::string repo_id;
  std::string user_id;
  std::string username;
  std::vector<std::string> patterns;  // stored text that is not a list of strings gives none
  std::string mode;
  std::optional<std::string> label;
  std::string created_at;
};

// Inserts the zone; its new id.
Result<std::string> create_zone(Connection& c, const std::string& org_id, const std::string& repo_id,
                                const std::string& user_id, const std::vector<std::string>& patterns,
                                const std::string& mode, const std::optional<std::string>& label);
// Every zone of the repository whose owner is a user, oldest first.
Result<std::vector<ZoneRow>> get_zones(Connection& c, const std::string& repo_id);
// The zones of other users with a pattern that matches the whole path, in
// get_zones order.
Result<std::vector<ZoneRow>> check_zone_conflict(Connection& c, const std::string& repo_id,
                                                 const std::string& user_id, const std::string& file_path);
// Removes the zone when the user owns it; the rows removed (0 or 1).
Result<std::int64_t> delete_zone(Connection& c, const std::string& zone_id, const std::string& user_id);

// The glob as the regular expression it stands for: "." literal, "**" any
// run of characters, "*" any run without "/"; every other character keeps
// its regular-expression meaning. Anchored at both ends.
std::string glob_to_regex(const std::string& pattern);
// Whether the pattern matches the whole path; a pattern that does not
// compile matches nothing.
bool glob_match(const std::string& pattern, const std::string& path);

}  // namespace zelk::host_db
