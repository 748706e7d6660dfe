/*
 * Builds the error values that the key and signature code returns and turns them into text. Each
 * factory sets a kind and fills only what that kind reports; message() later picks the wording by
 * kind, so the two must agree on which member carries the information.
 */
#include "zelk_attestation/error.hpp"

#include <fmt/format.h>

namespace zelk_attestation {

AttestationError AttestationError::io(std::error_code cause) {
  AttestationError e;
  e.kind = Kind::Io;
  // The text is kept apart from the code because a caller may replace it, while is_not_found()
  // still decides by the code.
  e.detail = cause.message();
  e.cause = cause;
  return e;
}

AttestationError AttestationError::keyfile_length(std::size_t length) {
  AttestationError e;
  e.kind = Kind::KeyfileLength;
  e.length = length;
  return e;
}

AttestationError AttestationError::key(std::string detail) {
  return AttestationError{Kind::Key, std::move(detail), 0, {}};
}
AttestationError AttestationError::base64(std::string detail) {
  return AttestationError{Kind::Base64, std::move(detail), 0, {}};
}
AttestationError AttestationError::identity(std::string detail) {
  return AttestationError{Kind::Identity, std::move(detail), 0, {}};
}
AttestationError AttestationError::keychain(std::string detail) {
  return AttestationError{Kind::Keychain, std::move(detail), 0, {}};
}

bool AttestationError::is_not_found() const {
  // load_or_create in the keyfile code makes a new key only on this answer; a permission failure
  // gives false and is passed on instead.
  return kind == Kind::Io && cause == std::errc::no_such_file_or_directory;
}

std::string AttestationError::message() const {
  switch (kind) {
    case Kind::Io: return fmt::format("io: {}", detail);
    case Kind::KeyfileLength: return fmt::format("keyfile has wrong length: expected 32 bytes, got {}", length);
    case Kind::Key: return fmt::format("ed25519 key error: {}", detail);
    case Kind::Base64: return fmt::format("base64 decode: {}", detail);
    case Kind::Identity: return fmt::format("identity: {}", detail);
    case Kind::Keychain: return fmt::format("keychain: {}", detail);
  }
  return detail;
}

std::string VerifyError::message() const {
  if (kind == Kind::Malformed) return fmt::format("signature bytes malformed: {}", detail);
  return "signature did not verify \u2014 payload tampered or key mismatch";
}

}  // namespace zelk_attestation
