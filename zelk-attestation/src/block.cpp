/*
 * Signs blocks and checks their signatures over the bytes that canonicalize_for_signing makes from
 * a block. Signing turns those bytes into an algo name, a key id and a signature text. Verifying
 * makes the bytes again from a block that by then contains the signature, so the signing form must
 * not depend on provenance.signature. Failures come back as error values, which message() puts
 * into words.
 */
#include "zelk_attestation/block.hpp"

#include <fmt/format.h>

namespace zelk_attestation {
namespace {

namespace canon = zelk_blocks::canonicalization;
// sign_block writes this name and verify_block demands it exactly, so "Ed25519" is refused. A new
// value would also refuse blocks signed with the old one, and the text in message() repeats the
// name by hand.
constexpr std::string_view kAlgo = "ed25519";

// The view borrows the bytes, so the canonical form must outlive each use of it.
std::string_view as_text(const canon::Bytes& bytes) {
  return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// Leaves the `verify` member at its default. For Kind::Verify the caller must set it afterwards,
// because message() takes that kind's text from there and not from `detail`.
BlockVerifyError verify_error(BlockVerifyError::Kind kind, std::string detail = {}, std::string other = {}) {
  BlockVerifyError e;
  e.kind = kind;
  e.detail = std::move(detail);
  e.other = std::move(other);
  return e;
}

}  // namespace

std::string BlockSignError::message() const { return fmt::format("canonicalization: {}", canon.message()); }

std::string BlockVerifyError::message() const {
  switch (kind) {
    case Kind::Canonicalization: return fmt::format("canonicalization: {}", detail);
    case Kind::NoSignature: return "block has no signature to verify";
    case Kind::UnsupportedAlgo: return fmt::format("unsupported signature algo: expected 'ed25519', got '{}'", detail);
    case Kind::UnsupportedCanonicalization:
      return fmt::format("unsupported canonicalization tag: expected '{}', got '{}'", detail, other);
    case Kind::KeyIdMismatch:
      return fmt::format("key_id mismatch: signature claims {}, supplied key is {}", detail, other);
    case Kind::Verify: return verify.message();
    case Kind::MalformedSignature: return fmt::format("malformed signature in block: {}", detail);
  }
  return detail;
}

std::expected<zelk_blocks::block::Signature, BlockSignError> sign_block(const zelk_blocks::block::Block& block,
                                                                        const SigningKey& key) {
  auto bytes = canon::canonicalize_for_signing(block);
  if (!bytes) return std::unexpected(BlockSignError{bytes.error()});
  return zelk_blocks::block::Signature{std::string(kAlgo), key.key_id(), key.sign(as_text(*bytes)).to_b64()};
}

std::expected<void, BlockSignError> sign_block_in_place(zelk_blocks::block::Block& block, const SigningKey& key) {
  auto signature = sign_block(block, key);
  if (!signature) return std::unexpected(signature.error());
  // sign_block has finished reading the block by now, so the old signature is replaced only once
  // the new one exists.
  block.provenance.signature = std::move(*signature);
  return {};
}

std::expected<void, BlockVerifyError> verify_block(const zelk_blocks::block::Block& block, const VerifyingKey& key) {
  using Kind = BlockVerifyError::Kind;
  const auto& signature = block.provenance.signature;
  if (!signature) return std::unexpected(verify_error(Kind::NoSignature));
  if (signature->algo != kAlgo) return std::unexpected(verify_error(Kind::UnsupportedAlgo, signature->algo));
  // A wrong key is named before the signature text is decoded or the block
  // brought into its signing form.
  std::string supplied = key.key_id();
  if (signature->key_id != supplied)
    return std::unexpected(verify_error(Kind::KeyIdMismatch, signature->key_id, std::move(supplied)));
  // from_b64 accepts only text that decodes to 64 bytes, so the check below gets a full-sized
  // signature.
  auto sig = SignatureBytes::from_b64(signature->sig_b64);
  if (!sig) return std::unexpected(verify_error(Kind::MalformedSignature, sig.error().message()));
  auto bytes = canon::canonicalize_for_signing(block);
  if (!bytes) return std::unexpected(verify_error(Kind::Canonicalization, bytes.error().message()));
  if (auto ok = key.verify(as_text(*bytes), *sig); !ok) {
    BlockVerifyError e = verify_error(Kind::Verify);
    e.verify = ok.error();
    return std::unexpected(e);
  }
  return {};
}

}  // namespace zelk_attestation
