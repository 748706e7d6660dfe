#pragma once
// The `zelk keys` verbs over a signed manifest file: sign it with this
// machine's signing key, verify it, record it in a Rekor transparency log
// (the returned entry kept in a sidecar file and in the envelope), and check
// the logged entry against the file.

#include <optional>
#include <ostream>
#include <string>

#include "zelk/error.hpp"
#include "zelk/repo.hpp"

namespace zelk::keys_cmd {

// Paths are taken as given, relative to the context's directory; what the
// verbs print goes to `out`. Each returns the text of its failure.
Result<void> sigstore_sign(const repo::Context& context, const std::string& manifest,
                           const std::optional<std::string>& out_path, std::ostream& out);
Result<void> sigstore_verify(const repo::Context& context, const std::string& manifest,
                             const std::optional<std::string>& pubkey_b64, std::ostream& out);
Result<void> rekor_publish(const repo::Context& context, const std::string& manifest, const std::string& rekor_url,
                           const std::optional<std::string>& sidecar, std::ostream& out);
// Besides the logged signature, the manifest's canonical bytes must hash to
// the sidecar's digest: a manifest edited after publishing does not pass.
Result<void> rekor_verify(const repo::Context& context, const std::string& manifest,
                          const std::optional<std::string>& sidecar, std::ostream& out);

}  // namespace zelk::keys_cmd
