// zelk update against a loopback release service: only an asset signed by the
// release key over its own version, name and digest replaces the executable.

#include <gtest/gtest.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>

#include "startup/self_update/self_update.hpp"
#include "zelk/crypto.hpp"
#include "zelk_test/stub_http.hpp"
#include "zelk_test/support.hpp"
#include "zelk_test/waiting.hpp"

namespace su = zelk::self_update;
namespace stdfs = std::filesystem;

namespace {

// An Ed25519 key made and used by the openssl program, so the signatures the
// update accepts come from a signer that is not ours.
struct OpensslKey {
  stdfs::path dir;
  stdfs::path pem;
  std::string public_hex;

  OpensslKey(const stdfs::path& where, const std::string& name) : dir(where), pem(where / (name + ".pem")) {
    auto made = zelk_test::run("openssl", {"genpkey", "-algorithm", "ed25519", "-out", pem.string()});
    EXPECT_EQ(made.exit_code, 0) << made.err;
    const stdfs::path der = where / (name + ".pub.der");
    auto pub = zelk_test::run("openssl",
                              {"pkey", "-in", pem.string(), "-pubout", "-outform", "DER", "-out", der.string()});
    EXPECT_EQ(pub.exit_code, 0) << pub.err;
    const std::string bytes = zelk_test::read_text(der);
    // An Ed25519 public key in DER is a fixed header followed by the 32 key bytes, so the tail is
    // the raw key. In hex it gives the 64 digits that verify_asset expects.
    public_hex = zelk::crypto::hex_encode(bytes.substr(bytes.size() - 32));
  }

  // Returns the raw signature bytes. The two work files are overwritten by each call, so calls on
  // keys sharing a directory must not overlap.
  std::string sign(const std::string& text) const {
    const stdfs::path in = dir / "to-sign.txt", out = dir / "sig.bin";
    zelk_test::write_file(in, text);
    // Ed25519 signs the message itself and not a digest made beforehand, which is why -rawin is
    // passed.
    auto r = zelk_test::run("openssl", {"pkeyutl", "-sign", "-rawin", "-inkey", pem.string(), "-in", in.string(),
                                        "-out", out.string()});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return zelk_test::read_text(out);
  }
};

// A release service: path -> answer, anything else 404.
class Releases {
 public:
  Releases() : server_([this](const zelk_test::StubRequest& r) { return answer(r); }) {}
  void put(const std::string& path, zelk_test::StubResponse response) {
    // The server may be answering while a test changes the routes, so both sides take the lock.
    std::lock_guard lock(mutex_);
    routes_[path] = std::move(response);
  }
  std::string base() const { return server_.origin() + "/releases/download"; }
  std::string origin() const { return server_.origin(); }
  std::size_t request_count() const { return server_.requests().size(); }

 private:
  zelk_test::StubResponse answer(const zelk_test::StubRequest& r) {
    std::lock_guard lock(mutex_);
    auto it = routes_.find(r.target);
    if (it == routes_.end()) return {404, "Not Found", {}};
    return it->second;
  }
  std::mutex mutex_;
  std::map<std::string, zelk_test::StubResponse> routes_;
  // Declared last: the handler uses mutex_ and routes_, so they must exist before the server
  // starts and outlive it when members are destroyed in reverse order.
  zelk_test::StubHttpServer server_;
};

// Must agree with what download_url and asset_name build for version 0.20.0, or the stub answers
// 404.
const std::string kAssetPath = "/releases/download/v0.20.0/zelk-linux-amd64";
const std::string kOld = "#!/bin/sh\necho old build\n";
const std::string kNew = "#!/bin/sh\necho new build 0.20.0\n";

struct Fixture {
  // The members below depend on this order: exe and key are both built from dir.
  zelk_test::TempDir dir{"zelk-update"};
  stdfs::path exe = dir / "bin" / "zelk";
  OpensslKey key{dir.path(), "release"};
  Releases releases;
  // Both refresh callbacks add to this one counter, so one full refresh counts as 2.
  int refreshes = 0;
  bool asked = false;
  // Nothing here plays the case where no newer release exists.
  std::optional<std::string> newer = "0.20.0";
  bool answer = true;
  std::ostringstream out;

  Fixture() {
    zelk_test::write_file(exe, kOld);
    stdfs::permissions(exe, stdfs::perms(0755));
  }
  // The callbacks read the fixture's fields when they are called, so a test may change newer or
  // answer at any time before update. They hold this, so the fixture must outlive them.
  su::Services services() {
    su::Services s;
    s.check = [this] { return newer; };
    s.confirm = [this](std::string_view) -> zelk::Result<bool> {
      asked = true;
      return answer;
    };
    s.refresh_integrations = [this] { ++refreshes; };
    s.refresh_owned_integrations = [this] { ++refreshes; };
    s.executable = [this]() -> zelk::Result<stdfs::path> { return exe; };
    return s;
  }
  su::Settings settings(std::string base = {}) {
    su::Settings s;
    s.current_version = "0.19.55";
    s.download_base = base.empty() ? releases.base() : base;
    // Replaces the built-in release key with the one made for this test, so the test can sign its
    // own releases.
    s.release_key = key.public_hex;
    return s;
  }
  zelk::Result<void> update(std::string base = {}) { return su::perform_update(settings(base), services(), out); }
  // Signs the text as the release process would. Passing another version or body yields a genuine
  // signature that does not fit the asset served.
  std::string signature_for(const std::string& version, const std::string& body) const {
    return key.sign(su::signed_text(version, "zelk-linux-amd64", zelk::crypto::sha256_hex(body)));
  }
  // The executable's directory starts with zelk alone, so any other name there was left by the
  // update.
  bool leftovers() const {
    for (const auto& e : stdfs::directory_iterator(exe.parent_path()))
      if (e.path().filename() != "zelk") return true;
    return false;
  }
};

}  // namespace

TEST(SelfUpdate, NamesAndPaths) {
  EXPECT_EQ(su::asset_name(), "zelk-linux-amd64");
  EXPECT_EQ(su::download_url("https://h/o/r/releases/download/", "0.20.0", "zelk-linux-amd64"),
            "https://h/o/r/releases/download/v0.20.0/zelk-linux-amd64");
  EXPECT_EQ(su::temp_path("/usr/local/bin/zelk"), stdfs::path("/usr/local/bin/zelk.tmp"));
  // An existing extension is replaced and not added to: zelk.bin becomes zelk.tmp, not
  // zelk.bin.tmp.
  EXPECT_EQ(su::temp_path("/opt/zelk/zelk.bin"), stdfs::path("/opt/zelk/zelk.tmp"));
}

TEST(SelfUpdate, SignedReleaseReplacesTheExecutableAndALeftoverLinkIsNotFollowed) {
  Fixture f;
  f.releases.put(kAssetPath, {200, kNew, {}});
  f.releases.put(kAssetPath + ".sig", {200, f.signature_for("0.20.0", kNew), {}});
  // A link planted at the temporary name must not lead the write elsewhere.
  const stdfs::path victim = f.dir / "victim.txt";
  zelk_test::write_file(victim, "keep me");
  // The link sits exactly where install creates its temporary file. The unlink there must remove
  // the link and leave victim.txt as it was.
  stdfs::create_symlink(victim, su::temp_path(f.exe));

  auto done = f.update();
  ASSERT_TRUE(done) << done.error().message;
  EXPECT_EQ(zelk_test::read_text(f.exe), kNew);
  // The file is created with mode 0600, so this shows that the later fchmod took effect.
  EXPECT_EQ(stdfs::status(f.exe).permissions() & stdfs::perms::all, stdfs::perms(0755));
  EXPECT_EQ(zelk_test::read_text(victim), "keep me");
  EXPECT_FALSE(f.leftovers());
  EXPECT_EQ(f.refreshes, 2);
  EXPECT_NE(f.out.str().find("Zelk updated successfully to v0.20.0!"), std::string::npos);
  EXPECT_NE(f.out.str().find(f.releases.base() + "/v0.20.0/zelk-linux-amd64"), std::string::npos);
}

TEST(SelfUpdate, AnythingButTheRightSignatureLeavesTheExecutableAlone) {
  Fixture f;
  OpensslKey other(f.dir.path(), "other");
  std::string flipped = kNew;
  // Changes one bit, turning the n of "/bin" into o. The length stays the same, so only the digest
  // can reveal the change.
  flipped[5] = static_cast<char>(flipped[5] ^ 1);
  struct Case {
    const char* name;
    int asset_status;
    std::string body;
    std::optional<std::string> sig;  // none: 404
    const char* error_part;
  };
  // The flipped byte, the other key and the older version each carry a well-formed signature and
  // so reach the Ed25519 check. "garbage" is neither 64 bytes nor base64 for 64 bytes and is
  // refused earlier. The missing asset stops the update before its signature is requested.
  const std::vector<Case> cases = {
      {"flipped byte", 200, flipped, f.signature_for("0.20.0", kNew), "signature does not match"},
      {"another key", 200, kNew,
       other.sign(su::signed_text("0.20.0", "zelk-linux-amd64", zelk::crypto::sha256_hex(kNew))),
       "signature does not match"},
      {"no signature", 200, kNew, std::nullopt, "no signature for zelk-linux-amd64 (HTTP 404 Not Found)"},
      {"an older version's signed text", 200, kNew, f.signature_for("0.19.54", kNew), "signature does not match"},
      {"not a signature", 200, kNew, std::string("garbage"), "does not hold one Ed25519 signature"},
      {"asset missing", 404, "", f.signature_for("0.20.0", ""), "Failed to download update: HTTP 404 Not Found"},
  };
  // The cases share one fixture, so the counter is reset and both routes are replaced each time.
  // This works because each refused update must leave the old executable for the next case.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    f.refreshes = 0;
    f.releases.put(kAssetPath, {c.asset_status, c.body, {}});
    if (c.sig) f.releases.put(kAssetPath + ".sig", {200, *c.sig, {}});
    else f.releases.put(kAssetPath + ".sig", {404, "Not Found", {}});
    auto done = f.update();
    ASSERT_FALSE(done);
    EXPECT_NE(done.error().message.find(c.error_part), std::string::npos) << done.error().message;
    EXPECT_EQ(zelk_test::read_text(f.exe), kOld);
    EXPECT_FALSE(f.leftovers());
    EXPECT_EQ(f.refreshes, 0);
  }
}

TEST(SelfUpdate, RedirectToAnotherServerIsFollowed) {
  Fixture f;
  // A second server with its own origin, so following the redirect means going to another host and
  // port.
  Releases mirror;
  mirror.put(kAssetPath, {200, kNew, {}});
  mirror.put(kAssetPath + ".sig", {200, f.signature_for("0.20.0", kNew), {}});
  f.releases.put(kAssetPath, {302, "", {{"Location", mirror.origin() + kAssetPath}}});
  f.releases.put(kAssetPath + ".sig", {302, "", {{"Location", mirror.origin() + kAssetPath + ".sig"}}});
  auto done = f.update();
  ASSERT_TRUE(done) << done.error().message;
  EXPECT_EQ(zelk_test::read_text(f.exe), kNew);
  // One request for the asset and one for the signature: both redirects were followed to the
  // mirror.
  EXPECT_EQ(mirror.request_count(), 2u);
}

TEST(SelfUpdate, EndlessRedirectsStop) {
  Fixture f;
  // The asset redirects to itself, so only the redirect limit can end the download.
  f.releases.put(kAssetPath, {302, "", {{"Location", f.releases.origin() + kAssetPath}}});
  auto done = f.update();
  ASSERT_FALSE(done);
  EXPECT_EQ(zelk_test::read_text(f.exe), kOld);
  // The first request and kMaxRedirects of 5 make 6 requests; the bound leaves room for one more.
  EXPECT_LE(f.releases.request_count(), 7u);
}

TEST(SelfUpdate, UpToDateRefreshesAndADeclinedUpdateDoesNothing) {
  {
    Fixture f;
    f.newer = std::nullopt;
    // Being up to date is a success, and the integrations are still refreshed without a question
    // being asked.
    ASSERT_TRUE(f.update());
    EXPECT_EQ(f.refreshes, 2);
    EXPECT_FALSE(f.asked);
    EXPECT_NE(f.out.str().find("Zelk is already up to date (v0.19.55)."), std::string::npos);
  }
  {
    Fixture f;
    f.answer = false;
    // Declining is also a success, but it must skip the refresh and send no request at all.
    ASSERT_TRUE(f.update());
    EXPECT_TRUE(f.asked);
    EXPECT_EQ(f.refreshes, 0);
    EXPECT_EQ(f.releases.request_count(), 0u);
    EXPECT_EQ(zelk_test::read_text(f.exe), kOld);
  }
}

TEST(SelfUpdate, AVersionThatIsNotPlainIsRefusedBeforeAnyDownload) {
  // The slash and the question mark would alter the URL's structure. The empty string is still a
  // present value, so it passes the up-to-date test and has to be caught by the version check.
  for (const char* v : {"../../evil", "0.20.0/x", "0.20.0?x=1", ""}) {
    Fixture f;
    f.newer = v;
    EXPECT_FALSE(f.update()) << v;
    EXPECT_EQ(f.releases.request_count(), 0u);
  }
}

// File permissions do not bind the superuser, so as root (in CI) the update
// runs as `nobody`, in a child that owns the temporary folder.
TEST(SelfUpdate, ADirectoryThatCannotBeWrittenSaysSo) {
  Fixture f;
  f.releases.put(kAssetPath, {200, kNew, {}});
  // The release is valid and properly signed, so the directory's permissions are the only reason
  // left for the update to fail.
  f.releases.put(kAssetPath + ".sig", {200, f.signature_for("0.20.0", kNew), {}});
  std::optional<std::pair<uid_t, gid_t>> nobody;
  if (::geteuid() == 0) {
    const passwd* pw = ::getpwnam("nobody");
    ASSERT_NE(pw, nullptr) << "no user nobody to run as";
    // Copied out because getpwnam returns a pointer to storage that later calls may overwrite.
    nobody = {pw->pw_uid, pw->pw_gid};
    ASSERT_EQ(::chown(f.dir.path().c_str(), pw->pw_uid, pw->pw_gid), 0);
    // lchown changes an entry itself and does not follow a link to its target.
    for (const auto& entry : stdfs::recursive_directory_iterator(f.dir.path()))
      ASSERT_EQ(::lchown(entry.path().c_str(), pw->pw_uid, pw->pw_gid), 0) << entry.path();
  }
  // Mode 0555 still lets the executable be found and read, but no name can be created or removed
  // beside it.
  stdfs::permissions(f.exe.parent_path(), stdfs::perms(0555));
  // Identity is dropped in the child, so the parent keeps the rights it needs to restore the mode
  // afterwards. Each failure has its own number, as the parent sees only the exit code.
  const int code = zelk_test::run_bounded([&] {
    // The user id goes last: once it is given up, the process may no longer change its groups.
    if (nobody && (::setgroups(0, nullptr) != 0 || ::setgid(nobody->second) != 0 || ::setuid(nobody->first) != 0))
      return 10;
    if (::geteuid() == 0) return 11;
    auto done = f.update();
    if (done) return 12;
    // The refusal may come from the unlink or from the open in install; both give this wording
    // with the temporary path.
    if (done.error().message.find("Cannot write to " + su::temp_path(f.exe).string()) == std::string::npos) return 13;
    if (zelk_test::read_text(f.exe) != kOld) return 14;
    return 0;
  });
  // Restored before the check so that the temporary directory can be cleaned up whatever the
  // result.
  stdfs::permissions(f.exe.parent_path(), stdfs::perms(0755));
  EXPECT_EQ(code, 0) << "10: cannot become nobody, 11: still root, 12: updated, 13: another error, 14: program changed";
}
