/*
 * Compares the rotation blocks on disk with the records the cloud holds and reports which ids are
 * on one side or both. Each side is first reduced to a set of ids, so duplicates collapse and the
 * lists come out sorted. It only reads; nothing is copied in either direction.
 */
#include <set>
#include <system_error>

#include "zelk/repo.hpp"
#include "signed/key_chain/cloud_target.hpp"
#include "signed/key_chain/key_chain.hpp"
#include "zelk/fs.hpp"

namespace zelk::key_chain {
namespace {

namespace stdfs = std::filesystem;

// Ids of the rotation blocks directly in `dir`; anything unreadable or of
// another kind is passed over.
std::set<std::string> local_rotation_ids(const stdfs::path& dir) {
  std::set<std::string> ids;
  std::error_code ec;
  // A missing directory means no local rotations, not an error.
  if (!stdfs::is_directory(dir, ec)) return ids;
  static const Json::json_pointer kKind("/kind/kind");
  static const Json::json_pointer kEvent("/payload/event_type");
  // The `error_code` forms keep the walk from throwing. If a step fails, the loop ends and the ids
  // found so far are kept.
  for (stdfs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const stdfs::path& path = it->path();
    if (path.extension() != ".json") continue;
    auto text = fs::read_file(path);
    if (!text) continue;
    auto doc = json::parse(*text);
    if (!doc || !doc->is_object()) continue;
    // Comparing JSON with a string is simply unequal for another type, so a numeric kind is passed
    // over without a throw.
    if (!doc->contains(kKind) || doc->at(kKind) != "sentinel_event") continue;
    if (!doc->contains(kEvent) || doc->at(kEvent) != "key_rotation") continue;
    // The id is taken from the content, so the file's name plays no part in the comparison.
    if (!doc->contains("id") || !(*doc)["id"].is_string()) continue;
    ids.insert((*doc)["id"].get<std::string>());
  }
  return ids;
}

}  // namespace

Json cloud_rotation_chain_drift(const CloudSetup& cloud, std::string_view agent_id) {
  auto to = detail::target(cloud);
  if (!to) return to.error();
  const std::set<std::string> local = local_rotation_ids(repo::Layout(cloud.context.cwd).blocks());
  auto rotations = detail::fetch_rotations(cloud, *to, agent_id);
  if (!rotations) return rotations.error();
  std::set<std::string> remote;
  for (const Json& row : *rotations) {
    // Rows without a string id are left out, so `cloud_count` can be smaller than the number of
    // rows received.
    if (row.is_object() && row.contains("rotation_block_id") && row["rotation_block_id"].is_string()) {
      remote.insert(row["rotation_block_id"].get<std::string>());
    }
  }
  Json local_only = Json::array();
  Json cloud_only = Json::array();
  Json synced = Json::array();
  // With local {a, b} and remote {b, c}, this loop puts b in `synced` and a in `local_only`; the
  // next puts c in `cloud_only`.
  for (const std::string& id : local) (remote.contains(id) ? synced : local_only).push_back(id);
  for (const std::string& id : remote) {
    if (!local.contains(id)) cloud_only.push_back(id);
  }
  Json report = Json::object();
  report["status"] = "ok";
  report["agent_id"] = std::string(agent_id);
  report["local_count"] = local.size();
  report["cloud_count"] = remote.size();
  report["local_only"] = std::move(local_only);
  report["cloud_only"] = std::move(cloud_only);
  report["synced"] = std::move(synced);
  return report;
}

}  // namespace zelk::key_chain
