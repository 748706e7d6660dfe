#pragma once
// The signed tool manifest: the catalogue, its hash and an Ed25519 signature
// over the canonical form of the whole envelope.

#include <filesystem>
#include <optional>

#include "zelk/error.hpp"
#include "zelk_attestation/keys.hpp"

namespace zelk::mcp {

struct McpContext;

// The envelope for `zelk/manifest`, signed with the per-user key when one can
// be had, else with `signature` null.
Json build_manifest(const McpContext& context, Json tools);

// Where the manifest key lives: "signing.key" in the folder "zelk" of the
// user's XDG data home. Creates the folder; nullopt when there is no home.
std::optional<std::filesystem::path> manifest_key_path(const McpContext& context);

// Loads the key at `path`, or creates it exclusively: a racing creator loads
// the key that won instead of writing its own.
std::optional<zelk_attestation::SigningKey> load_or_create_key(const std::filesystem::path& path);

}  // namespace zelk::mcp
