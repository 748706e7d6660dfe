/*
 * Tests the device identity kept in .zelk/device.json and the room id worked out for a repository.
 * The identity tests delete or overwrite the file and load again, since a valid stored identity is
 * reused as it stands. The room tests build repositories in a temporary directory and add an
 * origin, then a manifest, to show which source wins: a usable manifest override, then the origin
 * URL, then the path.
 */
#include "cmd_device/cmd_device.hpp"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>
#include <set>

#include <gtest/gtest.h>

#include "body_call.hpp"
#include "zelk/crypto.hpp"
#include "zelk/text.hpp"
#include "zelk_attestation/keys.hpp"
#include "zelk_attestation/repo_identity.hpp"

namespace zelk_shell::services_test {
namespace {

namespace stdfs = std::filesystem;
namespace dev = cmd_device;
namespace b = dispatch::bodies;
using zelk::Json;

class Device : public ::testing::Test, public BodyHarness {
 protected:
  stdfs::path file() const { return home / ".zelk" / "device.json"; }
  void global_git(const std::string& text) { zelk_test::write_text(home / ".gitconfig", text); }
  dev::DeviceIdentity load() {
    auto d = dev::load_or_create_device(services.context);
    EXPECT_TRUE(d) << d.error().message;
    // Returns an empty identity on failure, so the test goes on to its other checks instead of
    // dereferencing an error.
    return d ? *d : dev::DeviceIdentity{};
  }
};

// Version 4 shows in the third group, which starts with 4, and the variant in the fourth, which
// starts with 8, 9, a or b.
bool is_uuid4(const std::string& s) {
  return std::regex_match(s, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"));
}

TEST_F(Device, FirstUseMakesAnIdentityFromTheGlobalGitUser) {
  const dev::DeviceIdentity first = load();
  EXPECT_TRUE(is_uuid4(first.device_id)) << first.device_id;
  EXPECT_EQ(first.display_name, "zelk-user");
  EXPECT_EQ(first.email, "");
  struct stat st {};
  ASSERT_EQ(::stat(file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(zelk_test::read_text(file()), zelk::json::dump_pretty(dev::to_json(first)));
  EXPECT_EQ(load(), first);

  struct Case {
    std::string gitconfig, name;
  };
  // The name comes from user.name, else from the part of the email before the @, else it is
  // zelk-user. An empty local part, as in @example.org, counts as no name.
  for (const Case& c : {Case{"[user]\n\temail = ann@example.org\n", "ann"}, Case{"[user]\n\temail = @example.org\n", "zelk-user"},
                        Case{"[user]\n\tname = Ann Lee\n\temail = a@b\n", "Ann Lee"}}) {
    // Without this the stored identity would be returned and the new git settings never read.
    stdfs::remove(file());
    global_git(c.gitconfig);
    EXPECT_EQ(load().display_name, c.name) << c.gitconfig;
  }
}

TEST_F(Device, AFileThatIsNotAnIdentityIsReplacedAndAMissingEmailReadsEmpty) {
  zelk_test::write_text(file(), R"({"device_id": "kept-as-is ", "display_name": "N", "extra": 1})");
  // A valid id is kept byte for byte, trailing space included, and unknown keys are ignored.
  EXPECT_EQ(load(), (dev::DeviceIdentity{"kept-as-is ", "N", ""}));
  // In turn: no display name, broken JSON, a blank id and a repeated key.
  for (std::string bad : {R"({"device_id": "x"})", "{", R"({"device_id": "   ", "display_name": "N"})",
                          R"({"device_id": "a", "device_id": "b", "display_name": "N"})"}) {
    zelk_test::write_text(file(), bad);
    const auto d = load();
    EXPECT_TRUE(is_uuid4(d.device_id)) << bad;
    // The replacement is written to disk, not just returned.
    EXPECT_EQ(dev::parse_identity(zelk_test::read_text(file()))->device_id, d.device_id);
  }
  // The harness also set HOME in env, but clearing the context's home field is enough to make the
  // call fail.
  services.context.home.reset();
  EXPECT_EQ(dev::load_or_create_device(services.context).error().message, "no HOME / USERPROFILE");
}

// Processes asking for the identity at its first use all get the one stored.
TEST_F(Device, RacingFirstCallersGetOneIdentity) {
  for (int round = 0; round < 5; ++round) {
    stdfs::remove(file());
    constexpr int kProcesses = 8;
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
      pid_t pid = ::fork();
      // The child ends with _exit, so it neither carries on with the parent's loop nor runs the
      // exit handlers it inherited.
      if (pid == 0) {
        ::close(out[0]);
        auto d = dev::load_or_create_device(services.context);
        // An id and its newline make 37 bytes, few enough for a pipe write to be atomic, so lines
        // from different children do not mix.
        const std::string line = (d ? d->device_id : "error") + "\n";
        (void)!::write(out[1], line.data(), line.size());
        ::_exit(0);
      }
      children.push_back(pid);
    }
    ::close(out[1]);
    // Waiting before reading cannot deadlock: eight lines of 37 bytes are 296 bytes, which fit in
    // the pipe.
    for (pid_t c : children) ASSERT_EQ(::waitpid(c, nullptr, 0), c);
    std::string all;
    char buf[512];
    // The loop ends at end of file, which needs every write end closed: the parent closed its own
    // above and the children have exited.
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) all.append(buf, static_cast<std::size_t>(n));
    ::close(out[0]);
    std::set<std::string> ids;
    for (std::size_t at = 0, nl; (nl = all.find('\n', at)) != std::string::npos; at = nl + 1) ids.insert(all.substr(at, nl - at));
    ASSERT_EQ(ids.size(), 1u) << all;
    // Also catches the case where all the children wrote "error", which would still leave a single
    // entry in the set.
    EXPECT_EQ(*ids.begin(), load().device_id);
  }
}

TEST_F(Device, UpdateAndTheIdentityInARepository) {
  const auto stored = load();
  // A blank display name keeps the stored one, while the email is trimmed and replaced.
  auto updated = call(&b::device_update, "device_update", Json{{"displayName", "   "}, {"email", " new@example.org "}});
  ASSERT_TRUE(updated) << error(updated);
  EXPECT_EQ(*updated, dev::to_json({stored.device_id, stored.display_name, "new@example.org"}));
  EXPECT_EQ(*call(&b::device_identity, "device_identity"), *updated);

  const stdfs::path repo = home / "repo";
  zelk_test::git_init(repo);
  zelk_test::git(repo, {"config", "user.name", "Repo Person"});
  zelk_test::git(repo, {"config", "user.email", "repo@example.org"});
  auto in_repo = call(&b::device_identity_for_repo, "device_identity_for_repo", Json{{"repoRoot", repo.string()}});
  ASSERT_TRUE(in_repo) << error(in_repo);
  EXPECT_EQ(*in_repo, dev::to_json({stored.device_id, "Repo Person", "repo@example.org"}));
  // The repository's name and email are laid over the stored identity for that answer only; the
  // file keeps its own.
  EXPECT_EQ((*call(&b::device_identity, "device_identity"))["display_name"], stored.display_name);
}

TEST(RoomIds, OriginUrlsNormaliseSoOneRepositoryHasOneRoom) {
  struct Case {
    std::string url, normal;
  };
  // The scp-like form is rewritten to https for github.com only. A trailing slash goes first, then
  // every .git suffix, then letters are lowered: so .git.git vanishes whole, .GIT survives as
  // .git, and x/.git keeps the slash that removing the suffix exposes. Lowercasing covers
  // non-ASCII letters too.
  const Case cases[] = {
      {"git@GitHub.com:Owner/Repo.git", "https://github.com/owner/repo"},
      {"https://github.com/Owner/Repo/", "https://github.com/owner/repo"},
      {"ssh://git@github.com:22/Owner/Repo.git", "https://github.com/owner/repo"},
      {"https://host/x.git.git", "https://host/x"},
      {"https://host/x.GIT", "https://host/x.git"},
      {"https://host/x/.git", "https://host/x/"},
      {"https://user@host/x", "https://user@host/x"},
      {"git@gitlab.com:Team/X.git", "git@gitlab.com:team/x"},
      {"git@github.com", "git@github.com"},
      {"   ", ""},
      {"https://host/\xc3\x89T\xc3\x89", "https://host/\xc3\xa9t\xc3\xa9"},
  };
  for (const Case& c : cases) EXPECT_EQ(dev::normalise_origin_url(c.url), c.normal) << c.url;
}

TEST(RoomIds, OverrideThenOriginThenPath) {
  zelk_test::TempDir dir;
  zelk::repo::Context context;
  context.home = dir.path();
  std::vector<std::string> warnings;
  auto warn = [&](const std::string& w) { warnings.push_back(w); };

  const stdfs::path plain = dir / "Plain";
  zelk_test::git_init(plain);
  EXPECT_EQ(dev::room_id_for_repo(context, plain, warn), "local-" + zelk::crypto::sha256_hex(zelk::text::to_lower(plain.string())));
  EXPECT_EQ(dev::room_id_for_repo(context, dir / "PLAIN", warn), dev::room_id_for_repo(context, dir / "plain", warn));
  // The path is hashed as given apart from its case, so a trailing slash gives another room.
  EXPECT_NE(dev::room_id_for_repo(context, plain.string() + "/", warn), dev::room_id_for_repo(context, plain, warn));

  zelk_test::git(plain, {"remote", "add", "origin", "git@github.com:Owner/Repo.git"});
  EXPECT_EQ(dev::room_id_for_repo(context, plain, warn), zelk::crypto::sha256_hex("https://github.com/owner/repo"));

  // A .git directory git cannot read: its config file is read as text.
  struct Config {
    std::string text;
    std::optional<std::string> url;
  };
  // An empty url under origin yields an empty string, not nullopt. A url before any section, in
  // core or under another remote does not count.
  const Config configs[] = {
      {"[remote \"origin\"]\nurl=https://a/x\n", "https://a/x"},
      {"[core]\n\turl = nope\n[remote \"origin\"]\r\n\n\turl=\r\n", ""},
      {"url = https://before\n[remote \"upstream\"]\n\turl = https://up\n", std::nullopt},
  };
  for (const Config& c : configs) {
    const stdfs::path fake = dir / "fake";
    stdfs::remove_all(fake);
    zelk_test::write_text(fake / ".git" / "config", c.text);
    EXPECT_EQ(dev::read_origin_url(context, fake), c.url) << c.text;
  }
  // The last config has no origin, so the id falls back to the path.
  EXPECT_EQ(dev::room_id_for_repo(context, dir / "fake", warn).rfind("local-", 0), 0u);

  // Overrides: trimmed and plain is taken; any other character is not.
  auto write_manifest = [&](const std::string& room, bool sign, bool tamper) {
    zelk_attestation::RepoIdentityManifest m;
    if (sign) {
      m = zelk_attestation::RepoIdentityManifest::sign_new("uuid-1", room, "2026-01-01T00:00:00Z",
                                                            zelk_attestation::SigningKey::generate());
      // Changing the room after signing leaves a signature that no longer matches the content.
      if (tamper) m.room_id = "other-room";
    } else {
      m.room_id = room;
      m.schema_version = 1;
    }
    ASSERT_TRUE(m.write(plain));
  };
  write_manifest("  team-room_1  ", false, false);
  EXPECT_EQ(dev::room_id_for_repo(context, plain, warn), "team-room_1");
  for (std::string bad : {"team room", "team.room", "caf\xc3\xa9"}) {
    write_manifest(bad, false, false);
    EXPECT_EQ(dev::room_id_for_repo(context, plain, warn), zelk::crypto::sha256_hex("https://github.com/owner/repo")) << bad;
  }
  // Unusable room names are passed over silently. Checking here also ties the one warning counted
  // below to the signed manifests.
  EXPECT_TRUE(warnings.empty());
  write_manifest("signed-room", true, false);
  EXPECT_EQ(dev::room_id_for_repo(context, plain, warn), "signed-room");
  write_manifest("signed-room", true, true);
  EXPECT_EQ(dev::room_id_for_repo(context, plain, warn), zelk::crypto::sha256_hex("https://github.com/owner/repo"));
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].rfind("zelk: ignoring .zelk/repo.json \u2014 repo identity signature invalid: ", 0), 0u) << warnings[0];
}

}  // namespace
}  // namespace zelk_shell::services_test
