#pragma once
// The error values of the attestation library.

#include <cstddef>
#include <string>
#include <system_error>
#include <utility>

namespace zelk_attestation {

// Failure of a key, key-file or signature-text operation.
struct AttestationError {
  enum class Kind { Io, KeyfileLength, Key, Base64, Identity, Keychain };

  Kind kind = Kind::Io;
  // Io: the I/O error's text; Key, Base64, Identity, Keychain: the detail text.
  std::string detail;
  // KeyfileLength: the number of bytes read.
  std::size_t length = 0;
  // Io: the underlying cause. Empty for every other kind.
  std::error_code cause;

  static AttestationError io(std::error_code cause);
  static AttestationError keyfile_length(std::size_t length);
  static AttestationError key(std::string detail);
  static AttestationError base64(std::string detail);
  static AttestationError identity(std::string detail);
  static AttestationError keychain(std::string detail);

  // True for an Io error caused by a missing file.
  bool is_not_found() const;
  // "io: ...", "keyfile has wrong length: expected 32 bytes, got N", ...
  std::string message() const;
};

// Failure of a signature check.
struct VerifyError {
  enum class Kind { Invalid, Malformed };

  Kind kind = Kind::Invalid;
  std::string detail;  // Malformed only

  static VerifyError invalid() { return VerifyError{Kind::Invalid, {}}; }
  static VerifyError malformed(std::string detail) { return VerifyError{Kind::Malformed, std::move(detail)}; }

  // "signature did not verify — payload tampered or key mismatch" or
  // "signature bytes malformed: ...".
  std::string message() const;
};

}  // namespace zelk_attestation
