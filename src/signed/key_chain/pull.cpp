/*
 * Rebuilds local rotation blocks from the records held by the cloud. Each row passes a chain of
 * checks, from required fields and file name to decoding and matching ids, before its signature is
 * put back and the block is written. A bad row is recorded and the loop goes on, so one record
 * cannot block the rest. The command wrapper then turns the resulting report into JSON or a short
 * summary.
 */
#include <fmt/format.h>

#include <system_error>

#include "zelk/repo.hpp"
#include "signed/key_chain/cloud_target.hpp"
#include "signed/key_chain/key_chain.hpp"
#include "zelk/crypto.hpp"
#include "zelk/fs.hpp"

namespace zelk::key_chain {
namespace {

namespace stdfs = std::filesystem;

bool non_empty_string(const Json& row, const char* key) {
  return row.is_object() && row.contains(key) && row[key].is_string() && !row[key].get<std::string>().empty();
}

// Canonical standard base64 with its padding: the text decodes and encodes
// back to itself.
Result<std::string> decode_padded(const std::string& text) {
  auto bytes = crypto::base64_decode(text);
  if (!bytes) return std::unexpected(bytes.error().message);
  // The round trip catches text that a lenient decoder would accept: "QR==" can decode to "A", but
  // "A" encodes to "QQ==", so it is refused.
  if (crypto::base64_encode(*bytes) != text) return std::unexpected(std::string("invalid padding"));
  return std::move(*bytes);
}

// `row` is the zero-based index in the fetched array. `block_id` is null as long as the row has
// not yielded a usable id.
Json row_error(std::size_t row, const std::string* block_id, std::string text) {
  Json j = Json::object();
  j["row"] = row;
  if (block_id) j["block_id"] = *block_id;
  j["error"] = std::move(text);
  return j;
}

std::size_t count_of(const Json& report, const char* key) {
  return report.contains(key) && report[key].is_array() ? report[key].size() : 0;
}

}  // namespace

Json pull_rotation_chain_from_cloud(const CloudSetup& cloud) {
  auto to = detail::target(cloud);
  if (!to) return to.error();
  auto rotations = detail::fetch_rotations(cloud, *to, kRotationAgentId);
  if (!rotations) return rotations.error();

  const stdfs::path dir = repo::Layout(cloud.context.cwd).blocks();
  // Done after the fetch, so a skipped or failed request leaves no new directory behind.
  if (auto made = fs::create_directories(dir); !made) return detail::error_report("mkdir: " + made.error().message);

  Json pulled = Json::array();
  Json existing = Json::array();
  Json errors = Json::array();
  for (std::size_t i = 0; i < rotations->size(); ++i) {
    const Json& row = (*rotations)[i];
    if (!non_empty_string(row, "rotation_block_id") || !non_empty_string(row, "block_canon_b64") ||
        !non_empty_string(row, "sig_b64") || !non_empty_string(row, "old_key_id")) {
      errors.push_back(row_error(i, nullptr, "row missing required field"));
      continue;
    }
    const std::string id = row["rotation_block_id"].get<std::string>();
    // The id comes from the cloud and names a file: only a plain name does.
    if (!detail::plain_file_name(id)) {
      errors.push_back(row_error(i, &id, "rotation_block_id is not a plain file name"));
      continue;
    }
    auto canon_bytes = decode_padded(row["block_canon_b64"].get<std::string>());
    if (!canon_bytes) {
      errors.push_back(row_error(i, &id, "decode canon: " + canon_bytes.error().message));
      continue;
    }
    auto canon = json::parse(*canon_bytes);
    if (!canon) {
      errors.push_back(row_error(i, &id, "parse canon: " + canon.error().message));
      continue;
    }
    // Content that is no object, or has no string id, gives an empty id here. The row's id is
    // known to be non-empty, so the comparison below rejects those cases too, and the later
    // lookups can rely on an object.
    const std::string canon_id =
        canon->is_object() && canon->contains("id") && (*canon)["id"].is_string() ? (*canon)["id"].get<std::string>()
                                                                                  : std::string();
    if (canon_id != id) {
      errors.push_back(row_error(i, &id, "canon id=" + canon_id + " != row block_id=" + id));
      continue;
    }
    // The signature is stored inside this object, so it must exist before the block is rebuilt.
    if (!canon->contains("provenance") || !(*canon)["provenance"].is_object()) {
      errors.push_back(row_error(i, &id, "canon missing provenance"));
      continue;
    }
    Json block = std::move(*canon);
    Json signature = Json::object();
    signature["algo"] = "ed25519";
    // The old key signs the rotation that replaces it, so its id goes beside the signature, not
    // the new key's.
    signature["key_id"] = row["old_key_id"];
    signature["sig_b64"] = row["sig_b64"];
    block["provenance"]["signature"] = std::move(signature);
    // These fields are filled only when absent, with fixed values or one copied from the block.
    // The same record therefore gives the same bytes on each pull, which the comparison with the
    // held file depends on.
    if (!block.contains("state")) block["state"] = "completed";
    if (block.contains("created_at") && !block.contains("updated_at")) block["updated_at"] = block["created_at"];
    if (!block.contains("attestations")) block["attestations"] = Json{{"items", Json::array()}};
    const std::string bytes = json::dump_pretty(block);

    const stdfs::path path = dir / (id + ".json");
    // An unreadable or missing file counts as different and is written. So is one that differs
    // only in layout, because bytes are compared, not parsed values.
    if (auto held = fs::read_file(path); held && *held == bytes) {
      existing.push_back(id);
      continue;
    }
    fs::WriteOptions options;
    // The directory was already made before the loop.
    options.create_dirs = false;
    if (auto written = fs::write_bytes(path, bytes, options); !written) {
      errors.push_back(row_error(i, &id, "write: " + written.error().message));
      continue;
    }
    pulled.push_back(id);
  }
  Json report = Json::object();
  // The status says that the records were processed, not that all succeeded: it stays "pulled"
  // even if every row is listed under `errors`.
  report["status"] = "pulled";
  report["agent_id"] = std::string(kRotationAgentId);
  report["pulled"] = std::move(pulled);
  report["skipped_existing"] = std::move(existing);
  report["errors"] = std::move(errors);
  return report;
}

TextResult pull_rotation_chain_cli(bool json, const CloudSetup& cloud, std::ostream& out) {
  const Json report = pull_rotation_chain_from_cloud(cloud);
  if (json) {
    // In JSON mode the call succeeds whatever the status is, so a script must read `status` in the
    // output. The parameter `json` does not hide the namespace, since a name before `::` is looked
    // up only among namespaces and types.
    out << json::dump_pretty(report) << "\n";
    return {};
  }
  const std::string status =
      report.contains("status") && report["status"].is_string() ? report["status"].get<std::string>() : "";
  if (status == "pulled") {
    out << "\u2713 sigstore-pull complete\n";
    out << "  pulled:           " << count_of(report, "pulled") << "\n";
    out << "  skipped_existing: " << count_of(report, "skipped_existing") << "\n";
    // Row errors are only counted here and do not make the command fail; their texts appear in the
    // JSON form.
    if (const std::size_t n = count_of(report, "errors"); n > 0) out << "  errors:           " << n << "\n";
    return {};
  }
  if (status == "skipped") {
    const std::string reason =
        report.contains("reason") && report["reason"].is_string() ? report["reason"].get<std::string>() : "";
    out << "\u2717 sigstore-pull skipped (" << reason << ")\n";
    // The text form prints the reason and also returns it as a failure, unlike the JSON form.
    return std::unexpected("skipped: " + reason);
  }
  if (status == "error") {
    const std::string e =
        report.contains("error") && report["error"].is_string() ? report["error"].get<std::string>() : "?";
    out << "\u2717 sigstore-pull error: " << e << "\n";
    return std::unexpected("error: " + e);
  }
  return std::unexpected(std::string("unexpected envelope shape"));
}

}  // namespace zelk::key_chain
