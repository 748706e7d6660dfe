#include "zelk_attestation/keyfile.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "zelk/fs.hpp"
#include "zelk/json.hpp"

namespace zelk_attestation::keyfile {
namespace {

namespace stdfs = std::filesystem;

std::error_code last_error() { return std::error_code(errno, std::generic_category()); }

// Closes the descriptor now, reporting the error of close(2).
std::error_code close_now(zelk::fs::UniqueFd& fd) {
  if (::close(fd.release()) != 0) return last_error();
  return {};
}

// Creates `path` exclusively with mode 0600 and writes the seed into it. A
// file this call created is removed again when writing it fails, so a failed
// save never leaves a short key file behind.
std::error_code write_new_key_file(const stdfs::path& path, const SigningKey& key) {
  int raw = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (raw < 0) return last_error();
  zelk::fs::UniqueFd fd(raw);
  const auto& seed = key.seed();
  std::error_code ec;
  if (!zelk::fs::write_all(fd.get(), std::string_view(reinterpret_cast<const char*>(seed.data()), seed.size())))
    ec = last_error();
  if (!ec && ::fsync(fd.get()) != 0) ec = last_error();
  if (!ec) ec = close_now(fd);
  // The creation mask may have cleared bits of 0600 already; set it exactly.
  if (!ec && ::chmod(path.c_str(), 0600) != 0) ec = last_error();
  if (ec) ::unlink(path.c_str());
  return ec;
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
  if (std::error_code ec = write_new_key_file(path, key)) return std::unexpected(AttestationError::io(ec));
  return {};
}

std::expected<SigningKey, AttestationError> load_or_create(const stdfs::path& path) {
  auto loaded = load_signing_key(path);
  if (loaded || !loaded.error().is_not_found()) return loaded;
  SigningKey key = SigningKey::generate();
  if (auto saved = save_signing_key(key, path); !saved) return std::unexpected(saved.error());
  return key;
}

std::expected<std::pair<SigningKey, SigningKey>, AttestationError> rotate_key(const stdfs::path& path) {
  auto old_key = load_signing_key(path);
  if (!old_key) return std::unexpected(old_key.error());
  SigningKey new_key = SigningKey::generate();

  stdfs::path dir = path.parent_path();
  if (dir.empty()) dir = ".";
  std::string name = path.filename().string();
  if (name.empty() || !zelk::json::is_valid_utf8(name)) name = "signing.key";
  stdfs::path tmp = dir / ("." + name + ".rotate.tmp");

  if (std::error_code ec = write_new_key_file(tmp, new_key)) return std::unexpected(AttestationError::io(ec));
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    std::error_code ec = last_error();
    ::unlink(tmp.c_str());
    return std::unexpected(AttestationError::io(ec));
  }
  return std::pair<SigningKey, SigningKey>(std::move(*old_key), std::move(new_key));
}

}  // namespace zelk_attestation::keyfile
