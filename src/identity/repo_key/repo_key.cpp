/*
 * Loads, and on request creates, the signing key that all checkouts of one repository share. A
 * path is worked out first: key_root turns the context into a directory and key_path_at appends
 * the fixed name. load_at then reads that file under strict limits and turns its bytes into a key,
 * wiping the local copies it made. load_or_create_at builds on load_at and writes a new key only
 * when the failure was a missing file. The context overloads just join these two halves.
 */
#include "identity/repo_key/repo_key.hpp"

#include <openssl/crypto.h>

#include <cstring>
#include <string>

#include "zelk/fs.hpp"
#include "zelk/git.hpp"

namespace zelk::repo_key {
namespace {

namespace stdfs = std::filesystem;
using zelk_attestation::AttestationError;
using zelk_attestation::SigningKey;

// Longer files are refused unread; the message still says what was expected.
constexpr std::size_t kReadLimit = 4096;

std::string display(const stdfs::path& path) { return path.string(); }

// Keeps the reason not_found apart from read, because load_or_create_at generates a key on that
// reason alone.
Error not_found(const stdfs::path& path) {
  return Error{"no signing identity at " + display(path) +
                   " — run `zelk identity` in this repo to create one (it also signs your radar events); "
                   "`zelk refs sign` never generates keys silently",
               Reason::not_found};
}

Error unreadable(const stdfs::path& path, const std::string& why) {
  return Error{"signing identity at " + display(path) + " is unreadable: " + why, Reason::read};
}

// Strips the trailing separator libgit2 leaves on directory names.
stdfs::path without_slash(const stdfs::path& path) {
  // "/repo/.git/" becomes "/repo/.git", while a lone "/" stays as it is because of the size test.
  std::string text = path.string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return stdfs::path(text);
}

}  // namespace

stdfs::path key_path_at(const stdfs::path& root) { return root / ".zelk" / "awareness" / "identity.key"; }

stdfs::path key_root(const repo::Context& context) {
  if (auto repo = git::open(context.cwd, git::Search::upwards)) {
    // From a linked worktree this is the git directory of the main checkout, not the worktree's
    // own, which is what leads every checkout to one key.
    const stdfs::path common = without_slash(git::common_dir(repo->get()));
    if (git::is_bare(repo->get())) return common;
    // The common directory opened on its own is the main checkout, whose
    // working tree every linked worktree shares.
    if (auto main = git::open(common, git::Search::exact)) {
      // A worktree linked to a bare repository ends here: it is not bare itself, but the
      // repository behind it has no working tree to hold the key.
      if (git::is_bare(main->get())) return common;
      if (auto tree = git::workdir(main->get())) return without_slash(*tree);
    }
    // Reached when the common directory does not open by itself or yields no working tree; the
    // checkout at hand is then the next best root.
    if (auto tree = git::workdir(repo->get())) return without_slash(*tree);
    return common;
  }
  return context.root.value_or(context.cwd);
}

stdfs::path key_path(const repo::Context& context) { return key_path_at(key_root(context)); }

Result<SigningKey> load_at(const stdfs::path& path) {
  fs::ReadOptions options;
  options.max_bytes = kReadLimit;
  options.follow_links = false;
  options.regular_only = true;
  auto bytes = fs::read_file(path, options);
  if (!bytes) {
    if (bytes.error().reason == Reason::not_found) return std::unexpected(not_found(path));
    if (bytes.error().reason == Reason::too_large)
      return std::unexpected(unreadable(path, "keyfile has wrong length: expected 32 bytes, got more than " +
                                                  std::to_string(kReadLimit)));
    return std::unexpected(unreadable(path, bytes.error().message));
  }
  std::string secret = std::move(*bytes);
  // Must come before the memcpy below, which reads a whole seed from this buffer.
  if (secret.size() != 32) {
    const std::size_t size = secret.size();
    // Bytes of the wrong length may still be part of a secret, so they are wiped on this path too.
    if (!secret.empty()) OPENSSL_cleanse(secret.data(), secret.size());
    return std::unexpected(unreadable(path, AttestationError::keyfile_length(size).message()));
  }
  zelk_attestation::Seed seed{};
  std::memcpy(seed.data(), secret.data(), seed.size());
  OPENSSL_cleanse(secret.data(), secret.size());
  SigningKey key = SigningKey::from_seed(seed);
  OPENSSL_cleanse(seed.data(), seed.size());
  return key;
}

Result<SigningKey> load(const repo::Context& context) { return load_at(key_path(context)); }

Result<SigningKey> load_or_create_at(const stdfs::path& path) {
  auto loaded = load_at(path);
  // A file that exists but cannot be used is reported, not replaced by a new key.
  if (loaded || loaded.error().reason != Reason::not_found) return loaded;
  SigningKey key = SigningKey::generate();
  fs::WriteOptions options;
  options.mode = 0600;
  options.create_dirs = true;
  options.follow_links = false;
  // Makes the write fail with Reason::exists when a file has appeared since load_at looked, so a
  // key already in place is not overwritten.
  options.no_replace = true;
  const auto& seed = key.seed();
  auto written =
      fs::write_bytes(path, std::string_view(reinterpret_cast<const char*>(seed.data()), seed.size()), options);
  if (written) return key;
  // Another process created the file first: its key is the repository's.
  if (written.error().reason == Reason::exists) return load_at(path);
  return std::unexpected(Error{"cannot create signing identity at " + display(path) + ": " + written.error().message,
                               Reason::io});
}

Result<SigningKey> load_or_create(const repo::Context& context) { return load_or_create_at(key_path(context)); }

}  // namespace zelk::repo_key
