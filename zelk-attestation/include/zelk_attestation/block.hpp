#pragma once
// Signing a block envelope with an identity key and checking a block against
// a given public key. The signature covers the block's signing form and is
// stored inside the block as provenance.signature.

#include <expected>
#include <string>

#include "zelk_attestation/error.hpp"
#include "zelk_attestation/keys.hpp"
#include "zelk_blocks/block.hpp"
#include "zelk_blocks/canonicalization.hpp"

namespace zelk_attestation {

struct BlockSignError {
  zelk_blocks::canonicalization::CanonError canon;
  // "canonicalization: ..."
  std::string message() const;
};

struct BlockVerifyError {
  enum class Kind {
    Canonicalization,
    NoSignature,
    UnsupportedAlgo,
    UnsupportedCanonicalization,
    KeyIdMismatch,
    Verify,
    MalformedSignature,
  };
  Kind kind = Kind::NoSignature;
  // Canonicalization, MalformedSignature: the cause's message;
  // UnsupportedAlgo: the algo found; KeyIdMismatch: the claimed key id;
  // UnsupportedCanonicalization: the expected tag.
  std::string detail;
  // KeyIdMismatch: the supplied key's id; UnsupportedCanonicalization: the tag found.
  std::string other;
  VerifyError verify;  // Verify

  std::string message() const;
};

// The signature of a block by `key`; the block is not changed.
std::expected<zelk_blocks::block::Signature, BlockSignError> sign_block(const zelk_blocks::block::Block& block,
                                                                        const SigningKey& key);
// Signs and stores the signature as provenance.signature, replacing any
// earlier one. On error the block is unchanged.
std::expected<void, BlockSignError> sign_block_in_place(zelk_blocks::block::Block& block, const SigningKey& key);
// Checks, in order: a signature is present, its algo is "ed25519", its key id
// is the given key's, its text decodes to 64 bytes, the block has a signing
// form, and the signature verifies over it.
std::expected<void, BlockVerifyError> verify_block(const zelk_blocks::block::Block& block, const VerifyingKey& key);

}  // namespace zelk_attestation
