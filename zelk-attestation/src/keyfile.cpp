#include "zelk_attestation/keyfile.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <openssl/crypto.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>
#include <vector>

#include "zelk/fs.hpp"

namespace zelk_attestation::keyfile {
namespace {

namespace stdfs = std::filesystem;

std::error_code last_error() { return std::error_code(errno, std::generic_category()); }

// An Io error carrying the file layer's own text.
AttestationError io_error(const zelk::Error& error) {
  const std::errc cause = error.reason == zelk::Reason::exists      ? std::errc::file_exists
                          : error.reason == zelk::Reason::not_found ? std::errc::no_such_file_or_directory
                                                        : std::errc::io_error;
  AttestationError e = AttestationError::io(std::make_error_code(cause));
  e.detail = error.message;
  return e;
}

// Writes the seed through a temporary file beside `path` that is 0600 from
// its creation on, so the secret is never readable by others, not even for a
// moment; `replace` renames it over an existing key, else it is linked into
// place and fails when any file stands at the name. Either way the key file
// appears whole or not at all, and a write killed halfway leaves the key as
// it was: its temporary name is unique, so it never blocks a later write.
std::expected<void, AttestationError> write_key_file(const stdfs::path& path, const SigningKey& key, bool replace) {
  zelk::fs::WriteOptions options;
  options.mode = 0600;
  options.create_dirs = false;
  // The caller chose the path; a key kept behind a link (a dotfiles checkout) stays there.
  options.follow_links = true;
  options.no_replace = !replace;
  const auto& seed = key.seed();
  auto written = zelk::fs::write_bytes(
      path, std::string_view(reinterpret_cast<const char*>(seed.data()), seed.size()), options);
  if (!written) return std::unexpected(io_error(written.error()));
  return {};
}

}  // namespace

std::expected<SigningKey, AttestationError> load_signing_key(const stdfs::path& path) {
  int raw = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (raw < 0) return std::unexpected(AttestationError::io(last_error()));
  zelk::fs::UniqueFd fd(raw);
  // Read to the end into a buffer that is wiped afterwards; anything but 32
  // bytes is reported with its length.
  std::vector<std::uint8_t> buf;
  std::uint8_t chunk[256];
  std::error_code ec;
  for (;;) {
    ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      ec = last_error();
      break;
    }
    if (n == 0) break;
    buf.insert(buf.end(), chunk, chunk + n);
  }
  OPENSSL_cleanse(chunk, sizeof chunk);
  auto wipe_buf = [&] {
    if (!buf.empty()) OPENSSL_cleanse(buf.data(), buf.size());
  };
  if (ec) {
    wipe_buf();
    return std::unexpected(AttestationError::io(ec));
  }
  if (buf.size() != 32) {
    std::size_t size = buf.size();
    wipe_buf();
    return std::unexpected(AttestationError::keyfile_length(size));
  }
  Seed seed{};
  std::memcpy(seed.data(), buf.data(), 32);
  wipe_buf();
  SigningKey key = SigningKey::from_seed(seed);
  OPENSSL_cleanse(seed.data(), seed.size());
  return key;
}

std::expected<void, AttestationError> save_signing_key(const SigningKey& key, const stdfs::path& path) {
  stdfs::path parent = path.parent_path();
  if (!parent.empty()) {
    std::error_code ec;
    stdfs::create_directories(parent, ec);
    if (ec) return std::unexpected(AttestationError::io(ec));
  }
  return write_key_file(path, key, false);
}

std::expected<SigningKey, AttestationError> load_or_create(const stdfs::path& path) {
  auto loaded = load_signing_key(path);
  if (loaded || !loaded.error().is_not_found()) return loaded;
  SigningKey key = SigningKey::generate();
  if (auto saved = save_signing_key(key, path); !saved) {
    // Another creator linked its key into place first: that key is the one.
    if (saved.error().kind == AttestationError::Kind::Io &&
        saved.error().cause == std::make_error_code(std::errc::file_exists))
      return load_signing_key(path);
    return std::unexpected(saved.error());
  }
  return key;
}

std::expected<std::pair<SigningKey, SigningKey>, AttestationError> rotate_key(const stdfs::path& path) {
  auto old_key = load_signing_key(path);
  if (!old_key) return std::unexpected(old_key.error());
  SigningKey new_key = SigningKey::generate();

  if (auto written = write_key_file(path, new_key, true); !written) return std::unexpected(written.error());
  return std::pair<SigningKey, SigningKey>(std::move(*old_key), std::move(new_key));
}

}  // namespace zelk_attestation::keyfile
