#pragma once
// One-time human grants. Deleting a file, a hard reset and a force-push by an
// agent need a grant a human issued at a terminal for exactly that operation
// and target: bound to this repository and checkout, signed with the
// repository key, expiring, optionally pinned to the target's content, and
// spent once. Pending grants are `.zelk/grants/pending/<id>.json`; spent ones
// are lines of `.zelk/grants/consumed.jsonl`, which is authoritative.
//
// Spending is one step under the consumed log's lock: the "already used"
// check and the append happen together, so of several gate runs that race
// for one grant exactly one is allowed and the log gains one line.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "guard/validate_tool/services.hpp"
#include "identity/authority/authority.hpp"
#include "zelk/error.hpp"
#include "zelk/repo.hpp"

namespace zelk::grants {

using validate_tool::ProtectedOp;

// Trimmed, lower-cased: "delete", "reset", "forcepush" / "force-push" / "force_push".
std::optional<ProtectedOp> parse_op(std::string_view text);
std::string_view op_name(ProtectedOp op);

struct HumanGrant {
  std::uint32_t version = 1;
  std::string grant_id;
  std::string repo_id;
  std::string checkout_id;
  std::string operation;
  std::string target;
  std::optional<std::string> expected_hash;
  std::string issued_by;
  std::uint64_t issued_at = 0;
  std::uint64_t expires_at = 0;
  std::string key_id;
  std::string pubkey;
  std::string sig;

  Json to_json() const;
  static std::optional<HumanGrant> parse(std::string_view text);
};

std::filesystem::path pending_dir(const std::filesystem::path& root);
std::filesystem::path consumed_path(const std::filesystem::path& root);
// The signed text: a 10-byte label and the fields, one per line.
std::string grant_payload(const HumanGrant& grant);
// Delete: SHA-256 of the file; reset, force-push: HEAD's commit id.
std::optional<std::string> current_pin(const std::filesystem::path& root, ProtectedOp op, std::string_view target);

// What issuing needs of the person at the keyboard.
struct Terminal {
  bool human = false;  // both standard streams are terminals and no agent is named
  std::ostream* out = nullptr;
  std::function<Result<std::optional<std::string>>()> read_line;  // nothing: end of input
};

// Asks the human to type the operation back, then signs and stores the grant.
Result<HumanGrant> issue(const repo::Context& context, const std::filesystem::path& root, ProtectedOp op,
                         const std::string& target, std::uint64_t lifetime_secs, bool pin, const Terminal& terminal);
Result<void> store_issued(const std::filesystem::path& root, const HumanGrant& grant);
std::vector<HumanGrant> list_pending(const std::filesystem::path& root);
Result<bool> revoke(const std::filesystem::path& root, std::string_view grant_id);

std::vector<std::string> consumed_ids(const std::filesystem::path& root);
// The verifier ("ed25519:<key id>") or why the grant does not authorise.
Result<std::string> check_grant(const std::filesystem::path& root, const HumanGrant& grant, ProtectedOp op,
                                const std::vector<std::string>& targets, std::uint64_t now);
validate_tool::GrantDecision find_and_consume(const std::filesystem::path& root, ProtectedOp op,
                                              const std::vector<std::string>& targets, std::uint64_t now);

// The gate's grant service over these files; `now` reads the caller's clock.
class FileGrantService : public validate_tool::GrantService {
 public:
  explicit FileGrantService(std::function<std::uint64_t()> now) : now_(std::move(now)) {}
  validate_tool::GrantDecision find_and_consume(const std::filesystem::path& repo_root, ProtectedOp op,
                                                const std::vector<std::string>& targets) override;

 private:
  std::function<std::uint64_t()> now_;
};

// The pending grants as the authority report shows them, each judged at
// `now` for its own operation and target.
std::vector<authority::GrantState> grant_states(const std::filesystem::path& root, std::uint64_t now);

// The first n characters of a value, cut on a character boundary.
std::string short_id(std::string_view text, std::size_t n = 8);

}  // namespace zelk::grants
