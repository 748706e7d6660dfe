#pragma once
// The life of the signing key beyond sealing: `zelk keys sigstore-rotate`
// replaces it and links old to new with a rotation block signed by the old
// key; the rotation goes to the cloud service, from where a fresh machine
// pulls the chain back (`zelk keys sigstore-pull`); the drift check compares
// both sides; and verification (`zelk attest verify`) follows registry and
// chain to the key that signed a block.
//
// Block paths are taken from the context's working directory (the commands
// run at the repository root). The cloud operations never fail outright: they
// give a status object ("skipped" with a "reason", "error" with an "error",
// or a success status with its fields).

#include <expected>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>

#include "config/config.hpp"
#include "zelk/repo.hpp"
#include "zelk/json.hpp"

namespace zelk::key_chain {

// The agent id of every rotation record.
inline constexpr std::string_view kRotationAgentId = "MCP Agent";

using TextResult = Result<void>;

// Where the cloud calls go, taken from the configuration the caller loaded
// and the context's environment.
struct CloudSetup {
  const repo::Context& context;
  const config::ZelkConfig& config;
};

// ---- rotation ----------------------------------------------------------

// Writes the rotation block (signed by the old key) under `.zelk/blocks`,
// then replaces the key file through a temporary file and a rename; when the
// replacement fails the block is removed again and the old key stays. Pushes
// the rotation to the cloud and prints the result (text or indented JSON).
TextResult rotate_signing_key_cli(bool json, const CloudSetup& cloud, std::ostream& out);

// POSTs the rotation record of the block at `block_path` to
// "<origin>/api/v2/key-rotations".
Json push_rotation_to_cloud(const CloudSetup& cloud, const std::string& rotation_block_id,
                            const std::string& old_key_id, const std::string& new_key_id,
                            const std::string& old_pub_b64, const std::string& new_pub_b64,
                            const std::string& block_path);

// ---- pull --------------------------------------------------------------

// Fetches the rotation records and writes each, signature re-attached, as
// `.zelk/blocks/<id>.json`; a file already holding the same bytes is left.
Json pull_rotation_chain_from_cloud(const CloudSetup& cloud);
TextResult pull_rotation_chain_cli(bool json, const CloudSetup& cloud, std::ostream& out);

// ---- drift -------------------------------------------------------------

// Compares the local rotation block ids with the cloud's for `agent_id`.
Json cloud_rotation_chain_drift(const CloudSetup& cloud, std::string_view agent_id);

// ---- verification ------------------------------------------------------

struct VerifyOptions {
  bool no_rekor = false;
  // The last resort of key recovery; the cloud pull when not set.
  std::function<Json()> pull_chain;
};

// The verification report of the block `block_id` (a plain file name under
// `.zelk/blocks/` or `.zelk/attest/`), or the one-line failure.
Result<Json> verify_block_structured(const CloudSetup& cloud, std::string_view block_id,
                                                         const VerifyOptions& options);
TextResult verify_block_cli(const CloudSetup& cloud, std::string_view block_id, const VerifyOptions& options,
                            bool json, std::ostream& out);

}  // namespace zelk::key_chain
