#pragma once
// Meaning bundles: one signed JSON file carrying a repository's intent log,
// goal ledger and a list of commits, with the public key that signed it;
// verified offline on any clone and merged into it on request.

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "zelk/error.hpp"
#include "zelk/paint.hpp"
#include "zelk/repo.hpp"

namespace zelk::meta::meta_bundle {

struct BundleCommit {
  std::string sha, summary;
};
struct BundleIntent {
  std::uint64_t timestamp = 0;
  std::string agent_id, intent;
  std::optional<std::string> intent_type, signed_block_id, key_id, source;
};
struct BundleV1 {
  std::uint32_t version = 1;
  std::string repo_head;
  std::uint64_t generated_at = 0;
  std::vector<BundleCommit> commits;
  std::vector<BundleIntent> intent;
  std::vector<Json> goals;  // goal records in the ledger's own form
  std::string pubkey_hex, signature_hex;

  Json to_json() const;
  // Compact JSON of the bundle with an empty signature: the signed bytes.
  std::string canonical_unsigned_bytes() const;
  static Result<BundleV1> parse(std::string_view text);
};

std::string to_hex(std::string_view bytes);
Result<std::string> from_hex(std::string_view text);

struct ExportCommand {
  std::optional<std::string> output;
  std::optional<std::string> range;
  bool json = false;
};
struct ImportCommand {
  std::string input;
  bool apply = false;
  bool json = false;
};

Result<void> run_export(const repo::Context& context, const ExportCommand& command, std::ostream& out,
                        const term::Paint& paint);
// The failure report of an invalid bundle goes to `err` (text) or `out` (JSON).
Result<void> run_import(const repo::Context& context, const ImportCommand& command, std::ostream& out,
                        std::ostream& err, const term::Paint& paint);

}  // namespace zelk::meta::meta_bundle
