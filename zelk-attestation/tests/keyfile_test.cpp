/*
 * Checks how a signing key is kept on disk as a raw 32-byte seed: created on first use, loaded
 * again, refused when damaged, and replaced by rotation. Each test works in its own temporary
 * directory and looks at both the returned key or error and what is left on disk, since a failed
 * call must not alter an existing file. File modes are checked too, with the process umask opened
 * up where it could hide a wrong mode.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "test_support.hpp"
#include "zelk_attestation/keyfile.hpp"

namespace zelk_attestation {
namespace {

namespace stdfs = std::filesystem;
using testing::TempDir;

// The mask drops the file type and keeps the permission bits: a regular file's 0100600 becomes
// 0600.
mode_t mode_of(const stdfs::path& p) {
  struct stat st{};
  EXPECT_EQ(::stat(p.c_str(), &st), 0);
  return st.st_mode & 07777;
}

// Sets the process umask for the lifetime of the object.
struct Umask {
  // `::umask` sets the new mask and returns the previous one in the same call, which is what the
  // destructor puts back. The mask belongs to the whole process, so other threads see it as well.
  explicit Umask(mode_t m) : old(::umask(m)) {}
  ~Umask() { ::umask(old); }
  mode_t old;
};

TEST(Keyfile, CreatorsThatLoseTheRaceLoadTheWinnersKey) {
  TempDir tmp;
  const stdfs::path path = tmp.path() / "keys" / "signing.key";
  constexpr int kCreators = 8;
  // Sized before the threads start, so each thread writes its own element and no lock is needed.
  std::vector<std::string> ids(kCreators);
  std::vector<std::thread> creators;
  for (int i = 0; i < kCreators; ++i)
    creators.emplace_back([&, i] {
      auto key = keyfile::load_or_create(path);
      // A failure is stored as text, so it makes the set comparison below fail and shows its
      // message there.
      ids[i] = key ? key->key_id() : "error: " + key.error().message();
    });
  for (auto& t : creators) t.join();
  auto stored = keyfile::load_signing_key(path);
  ASSERT_TRUE(stored);
  // Eight equal ids collapse to one entry. A creator that returned its own key instead of the
  // stored one would add a second.
  EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()), std::set<std::string>{stored->key_id()});
}

TEST(Keyfile, LoadOrCreateMakesDirectoriesAnd0600FileThenLoadsSameKey) {
  TempDir tmp;
  stdfs::path path = tmp.path() / "a" / "b" / "signing.key";
  // With a mask of 0 nothing is removed from the requested mode, so 0600 has to come from the key
  // file code itself.
  Umask permissive(0);
  auto created = keyfile::load_or_create(path);
  ASSERT_TRUE(created) << created.error().message();
  EXPECT_EQ(stdfs::file_size(path), 32u);
  EXPECT_EQ(mode_of(path), 0600u);
  EXPECT_EQ(testing::read_text(path),
            std::string(reinterpret_cast<const char*>(created->seed().data()), created->seed().size()));

  auto again = keyfile::load_or_create(path);
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(again->public_key(), created->public_key());
}

TEST(Keyfile, WrongLengthsAreReportedAndNeverRepaired) {
  TempDir tmp;
  // An empty file, one byte short and one byte over. The empty one matters because it must not be
  // taken for a missing key and filled in.
  for (std::size_t len : {0u, 31u, 33u}) {
    stdfs::path path = tmp.path() / ("k" + std::to_string(len));
    testing::write_file(path, std::string(len, '\x01'));
    // Both calls finish before the loop body runs, so the content check after the loop covers
    // loading and load-or-create together.
    for (auto result : {keyfile::load_signing_key(path), keyfile::load_or_create(path)}) {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().kind, AttestationError::Kind::KeyfileLength);
      EXPECT_EQ(result.error().message(),
                "keyfile has wrong length: expected 32 bytes, got " + std::to_string(len));
    }
    EXPECT_EQ(testing::read_text(path), std::string(len, '\x01'));
  }
  stdfs::path any = tmp.path() / "any";
  std::string bytes(32, '\0');
  // Fills the file with 0xe0 up to 0xff, all outside ASCII, to show that the seed is read as plain
  // binary.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(0xe0 + i);
  testing::write_file(any, bytes);
  auto loaded = keyfile::load_signing_key(any);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(loaded->seed().data()), 32), bytes);
}

TEST(Keyfile, UnreadableExistingPathIsIoAndLeftAlone) {
  TempDir tmp;
  // A directory where the key file should be: opens, but cannot be read.
  stdfs::path dir_path = tmp.path() / "dir.key";
  stdfs::create_directory(dir_path);
  auto r = keyfile::load_or_create(dir_path);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, AttestationError::Kind::Io);
  EXPECT_TRUE(r.error().message().starts_with("io: "));
  EXPECT_TRUE(stdfs::is_directory(dir_path));
  // An empty directory also shows that no new key was placed inside it.
  EXPECT_TRUE(stdfs::is_empty(dir_path));

  if (::geteuid() != 0) {  // permission bits do not stop root
    stdfs::path locked = tmp.path() / "locked.key";
    testing::write_file(locked, std::string(32, 'x'));
    ::chmod(locked.c_str(), 0);
    // The file exists but cannot be opened, so the call must report that and not create a key in
    // its place.
    auto l = keyfile::load_or_create(locked);
    ASSERT_FALSE(l);
    EXPECT_EQ(l.error().kind, AttestationError::Kind::Io);
    ::chmod(locked.c_str(), 0600);
    // Readable again only because the mode was restored just above.
    EXPECT_EQ(testing::read_text(locked), std::string(32, 'x'));
  }
}

TEST(Keyfile, SaveNeverOverwrites) {
  TempDir tmp;
  stdfs::path path = tmp.path() / "k";
  // The content is not a valid key, yet it still blocks saving: what counts is that the path is
  // taken.
  testing::write_file(path, "existing");
  auto r = keyfile::save_signing_key(SigningKey::generate(), path);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, AttestationError::Kind::Io);
  EXPECT_EQ(testing::read_text(path), "existing");
}

TEST(Keyfile, RotateReplacesKeyInOneRename) {
  TempDir tmp;
  stdfs::path path = tmp.path() / "signing.key";

  // Rotation needs a key to replace; without one it fails and leaves neither a key nor a temporary
  // file.
  auto missing = keyfile::rotate_key(path);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is_not_found());
  EXPECT_TRUE(stdfs::is_empty(tmp.path()));

  auto first = keyfile::load_or_create(path);
  ASSERT_TRUE(first);
  auto rotated = keyfile::rotate_key(path);
  ASSERT_TRUE(rotated) << rotated.error().message();
  // The pair holds the replaced key first and the new key second.
  auto& [old_key, new_key] = *rotated;
  EXPECT_EQ(old_key.public_key(), first->public_key());
  EXPECT_NE(old_key.key_id(), new_key.key_id());
  auto reloaded = keyfile::load_signing_key(path);
  ASSERT_TRUE(reloaded);
  EXPECT_EQ(reloaded->public_key(), new_key.public_key());
  EXPECT_EQ(mode_of(path), 0600u);
  EXPECT_FALSE(stdfs::exists(tmp.path() / ".signing.key.rotate.tmp"));

  // A rotation killed halfway leaves its temporary file behind; the next
  // rotation still goes through, and the key stays private throughout.
  for (const char* left : {".signing.key.rotate.tmp", ".signing.key.tmp.1.0.0000000000000000"}) {
    testing::write_file(tmp.path() / left, "stale");
    // Read again on each pass, because the previous pass has already replaced the key.
    const auto before = keyfile::load_signing_key(path)->public_key();
    auto again = keyfile::rotate_key(path);
    ASSERT_TRUE(again) << left << ": " << again.error().message();
    EXPECT_EQ(again->first.public_key(), before);
    EXPECT_EQ(keyfile::load_signing_key(path)->public_key(), again->second.public_key());
    EXPECT_EQ(mode_of(path), 0600u);
  }
}

}  // namespace
}  // namespace zelk_attestation
