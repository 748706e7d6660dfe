#pragma once
// The node's data directory: which repo ids are valid and where each hosted
// bare repository lives, listing them, creating one on its first push,
// repairing HEAD, snapshots of refs and the node key.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zelk/error.hpp"
#include "zelk_attestation/keys.hpp"

namespace zelk::node_store {

// The object id of a side on which a ref does not exist.
inline constexpr std::string_view kZeroId = "0000000000000000000000000000000000000000";

// The `--data-dir` value when given, else `<home>/.zelk/node/repos`, else
// (no usable home) `./.zelk/node/repos`.
std::filesystem::path resolve_data_dir(const std::optional<std::string>& data_dir,
                                       const std::optional<std::string>& home);

// 1 to 128 bytes, each an ASCII letter, digit, '_' or '-'.
bool valid_repo_id(std::string_view id);

struct RefChange {
  std::string ref_name;
  std::string old_id;
  std::string new_id;
  friend bool operator==(const RefChange&, const RefChange&) = default;
};

// Full ref name to 40-hex object id, in byte order of the names.
using RefSnapshot = std::map<std::string, std::string>;

std::vector<RefChange> diff_ref_snapshots(const RefSnapshot& before, const RefSnapshot& after);

class NodeStore {
 public:
  explicit NodeStore(std::filesystem::path root, std::optional<zelk_attestation::SigningKey> key = std::nullopt,
                     bool require_auth = false, bool public_read = false)
      : root_(std::move(root)), key_(std::move(key)), require_auth_(require_auth), public_read_(public_read) {}

  const std::filesystem::path& root() const { return root_; }
  bool require_auth() const { return require_auth_; }
  bool public_read() const { return public_read_; }
  const std::optional<zelk_attestation::SigningKey>& held_key() const { return key_; }

  std::optional<std::filesystem::path> repo_path(std::string_view id) const;
  bool exists(std::string_view id) const;
  // Hosted ids (directories named "<id>.git"), sorted; empty when the root
  // cannot be read.
  std::vector<std::string> list() const;
  // The repository's path, creating a bare repository with
  // http.receivepack enabled when nothing is there.
  Result<std::filesystem::path> open_or_init(std::string_view id) const;
  // Points an unresolvable HEAD at main, else master, else the first branch.
  Result<void> fixup_head(std::string_view id) const;
  Result<RefSnapshot> snapshot_refs(std::string_view id) const;
  // The held key, else the key file `<root>/.node-key` (made when missing).
  Result<zelk_attestation::SigningKey> node_signing_key() const;

 private:
  std::filesystem::path root_;
  std::optional<zelk_attestation::SigningKey> key_;
  bool require_auth_ = false;
  bool public_read_ = false;
};

}  // namespace zelk::node_store
