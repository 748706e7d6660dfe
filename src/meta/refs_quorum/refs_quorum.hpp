#pragma once
// The delegate quorum of a repository: the maintainers whose endorsements a
// canonical ref needs (its delegates) and how many of them (the threshold),
// kept as an append-only chain of signed policies in `.zelk/quorum.json`.
// The first policy is signed by its own delegates; every later one takes
// effect only once enough delegates of the policy before it have signed it,
// and each carries the hash of the one before, so the chain cannot be
// reordered, cut short or rewritten unnoticed.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "zelk/error.hpp"
#include "zelk/git.hpp"
#include "zelk/json.hpp"
#include "zelk/paint.hpp"
#include "zelk/repo.hpp"
#include "zelk_attestation/keys.hpp"

namespace zelk::meta::refs_quorum {

// The first line of every policy payload: 11 ASCII bytes. Every stored
// signature and `prev_hash` depends on it, so it never changes.
inline constexpr std::string_view kPolicyLabel = "zelk-quorum";

struct Delegate {
  std::string name;
  std::string key_id;
  std::string pubkey;  // 32 bytes, URL-safe base64 without padding
  friend bool operator==(const Delegate&, const Delegate&) = default;
};
struct PolicySig {
  std::string key_id;
  std::string sig;  // 64 bytes, standard base64 without padding
  friend bool operator==(const PolicySig&, const PolicySig&) = default;
};
struct PolicyEntry {
  std::uint64_t seq = 0;
  std::uint64_t threshold = 0;
  std::vector<Delegate> delegates;
  std::uint64_t created_at = 0;
  std::string prev_hash;
  std::vector<PolicySig> sigs;
  friend bool operator==(const PolicyEntry&, const PolicyEntry&) = default;
};
struct QuorumFile {
  std::uint32_t schema_version = 1;
  std::vector<PolicyEntry> policies;
  friend bool operator==(const QuorumFile&, const QuorumFile&) = default;
};

struct EntryReport {
  std::uint64_t seq = 0, threshold = 0, delegates = 0, valid_sigs = 0, required = 0;
  bool endorsed = false;
};
struct ChainReport {
  std::vector<EntryReport> entries;
  std::uint64_t active_index = 0;
  bool pending = false;
};

Json to_json(const Delegate& d);
Json to_json(const PolicyEntry& e);
Json to_json(const QuorumFile& f);
Json to_json(const ChainReport& r);

// The file's text as read: every member of every record required, a key
// given twice refused, unknown keys ignored, a record also accepted as the
// array of its values in field order. The chain is not judged here.
Result<QuorumFile> parse_file(std::string_view text);

// `.zelk/quorum.json` under the work tree, or under the git directory of a
// bare repository.
std::filesystem::path policy_path(git_repository* repo);
// Errors: "no quorum policy at <path> — run `zelk refs quorum init
// --threshold K` to create one", "cannot read <path>: <why>", "<path> is not
// valid: <why>".
Result<QuorumFile> load_file(git_repository* repo);
// Indented JSON (two spaces, no final line feed), written to a unique
// temporary file, flushed and renamed over the policy: readers see the old
// file or the new one.
Result<void> save_file(git_repository* repo, const QuorumFile& file);

// The signed text: label, "v1", seq, threshold, prev_hash, the delegates as
// compact JSON triples (key_id, pubkey, name) sorted bytewise, created_at;
// joined by line feeds. The signatures are not part of it.
std::string policy_payload(const PolicyEntry& entry);
// SHA-256 of the payload, 64 lowercase hex digits.
std::string entry_hash(const PolicyEntry& entry);
// Adds the key's signature over the payload, replacing an earlier one of the
// same key id.
void sign_entry(PolicyEntry& entry, const zelk_attestation::SigningKey& key);

// Canonical URL-safe base64 without padding of a valid 32-byte Ed25519 key:
// "base64: <why>", "<n> bytes (expected 32)", or the key library's text.
Result<zelk_attestation::VerifyingKey> decode_pubkey(std::string_view text);
// NAME=<pubkey> or a bare key (named by its key id).
Result<Delegate> parse_delegate(std::string_view arg);

// Checks the whole chain; the first fault ends it with its message.
Result<ChainReport> verify_chain(const QuorumFile& file);

struct QuorumVerdict {
  std::uint64_t policy_seq = 0, threshold = 0;
  bool met = false;
  std::vector<std::string> endorsed_by, missing;  // "<name> · <key_id>"
  Json to_json() const;
};

struct QuorumCommand {
  enum class Kind { init, show, rotate, endorse, verify };
  Kind kind = Kind::show;
  std::vector<std::string> delegates;  // --delegate values
  std::uint64_t threshold = 0;
  bool keep = false;
  bool json = false;
  std::optional<std::string> ref_name;
};
// Runs one quorum command; the report goes to `out`. The status the process
// ends with (verify: 1 when the quorum is not met), or an error, in which
// case nothing has been printed and the policy file is unchanged.
Result<int> run_quorum(const repo::Context& context, const QuorumCommand& command, std::ostream& out,
                       const term::Paint& paint);

}  // namespace zelk::meta::refs_quorum
