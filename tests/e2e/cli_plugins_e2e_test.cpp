// zelk plugin end to end: bundles signed by the program and checked by
// OpenSSL over a digest reckoned in Python, a bundle signed by OpenSSL checked
// by the program, and the install root's listing and on/off state.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "zelk/crypto.hpp"
#include "zelk/json.hpp"
#include "zelk_run.hpp"
#include "zelk_test/support.hpp"

namespace {

namespace stdfs = std::filesystem;
using zelk_e2e::run_program;
using zelk_e2e::run_zelk;

// ZELK_E2E_DIR is a macro holding a string, so it is made a std::string before the script's path
// is joined on. The script reckons the digest apart from the program, so a mistake in the
// program's own digest can't cancel itself out.
const std::string kDigestScript = std::string(ZELK_E2E_DIR) + "/support/bundle_digest.py";

// A text that doesn't parse is recorded as a failure together with the text, but the test goes on
// with a default-constructed value in its place.
zelk::Json parse_or_fail(const std::string& text) {
  auto v = zelk::json::parse(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : zelk::Json();
}

// Python's json module reads the file; its parsed value is what comes back.
zelk::Json python_json(const stdfs::path& file) {
  // Reading through a second parser shows the file is JSON to others as well, not just to the
  // library that wrote it.
  auto r = run_program("/usr/bin/python3", {"-c", "import json,sys; print(json.dumps(json.load(open(sys.argv[1]))))",
                                            file.string()},
                       file.parent_path(), {});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  return parse_or_fail(r.out);
}

// ASSERT_EQ needs a function returning void, and a failure leaves only this helper, not the
// calling test. Callers put dest outside the bundle, so the digest file does not become one of the
// bundle's files.
void python_digest(const stdfs::path& bundle, const stdfs::path& dest) {
  auto r = run_program("/usr/bin/python3", {kDigestScript, bundle.string(), dest.string()}, bundle, {});
  ASSERT_EQ(r.exit_code, 0) << r.err;
}

// An Ed25519 public key as the DER SubjectPublicKeyInfo OpenSSL reads.
void write_public_der(const std::string& raw, const stdfs::path& dest) {
  // The length 12 must be given: the prefix ends in a zero byte, and a string built from the bare
  // literal would stop after 11. With the 32 key bytes the file is 44 bytes long.
  zelk_test::write_text(dest, std::string("\x30\x2a\x30\x05\x06\x03\x2b\x65\x70\x03\x21\x00", 12) + raw);
}

// One temporary directory with the home and the working directory side by side, so what a command
// writes to either can be told apart. The install root is not created here; it appears when a test
// or a command first writes below it.
struct PluginHome {
  zelk_test::TempDir dir{"plugin-e2e"};
  stdfs::path home() const { return dir.path() / "home"; }
  stdfs::path work() const { return dir.path() / "work"; }
  stdfs::path root() const { return home() / ".zelk" / "plugins"; }
  PluginHome() {
    stdfs::create_directories(home());
    stdfs::create_directories(work());
  }
  // Commands run from work(), which is why tests can name a bundle by a relative path such as
  // "my-tool".
  zelk::proc::Output zelk(const std::vector<std::string>& args, const zelk_e2e::Env& extra = {}) const {
    return run_zelk(args, work(), home(), extra);
  }
  // Puts a bundle straight into the install root as scope/name, without going through `plugin
  // link`. The manifest is plain text, so a test may leave out fields such as the id or the
  // version.
  stdfs::path bundle(const std::string& scope, const std::string& name, const std::string& manifest) const {
    const auto d = root() / scope / name;
    zelk_test::write_text(d / "zelk.plugin.json", manifest);
    zelk_test::write_text(d / "worker.js", "postMessage('" + name + "');\n");
    return d;
  }
};

TEST(CliPluginsE2E, SignedBundleChecksOutUnderOpenSslAndTamperingIsSeen) {
  PluginHome h;
  // The handle has two @ signs, yet the manifest below must name the publisher as plain "acme" and
  // the directory must be "my-tool".
  auto made = h.zelk({"plugin", "new", "@@acme/my-tool"});
  ASSERT_EQ(made.exit_code, 0) << made.err;
  EXPECT_EQ(made.out,
            "scaffolded ./my-tool\n  my-tool/zelk.plugin.json\n  my-tool/worker.js\n  my-tool/README.md\n"
            "next: cd my-tool && zelk plugin link .\n");
  const auto bundle = h.work() / "my-tool";
  const auto manifest = python_json(bundle / "zelk.plugin.json");
  EXPECT_EQ(manifest["publisher"], "acme");
  // The display name comes from the handle: "my-tool" turns into "My Tool", while the slash
  // command keeps "my-tool" as its id.
  EXPECT_EQ(manifest["name"], "My Tool");
  EXPECT_EQ(manifest["contributes"]["slashCommands"][0]["id"], "my-tool");
  // `node --check` only parses the worker without running it, so its use of postMessage needs no
  // browser.
  auto node = run_program("/usr/bin/env", {"node", "--check", (bundle / "worker.js").string()}, bundle, {});
  EXPECT_EQ(node.exit_code, 0) << node.err;
  // The same command again must stop at the existing directory instead of scaffolding over it.
  auto again = h.zelk({"plugin", "new", "@@acme/my-tool"});
  EXPECT_EQ(again.exit_code, 1);
  EXPECT_NE(again.err.find("./my-tool already exists"), std::string::npos) << again.err;

  // Signing is tried before any key exists. It must fail and, as the check after it shows, must
  // not make a key on the side.
  auto unsigned_ = h.zelk({"plugin", "sign", "my-tool"});
  EXPECT_EQ(unsigned_.exit_code, 1);
  EXPECT_NE(unsigned_.err.find("no signing key at"), std::string::npos) << unsigned_.err;
  EXPECT_FALSE(stdfs::exists(h.home() / ".zelk/plugin-signing.key"));

  auto key = h.zelk({"plugin", "keygen", "--publisher", "Acme"});
  ASSERT_EQ(key.exit_code, 0) << key.err;
  EXPECT_TRUE(key.out.starts_with("generated signing key at "));
  // Masking with perms::all leaves out the set-id and sticky bits, so this compares the plain mode
  // with 0600: the owner reads and writes, nobody else does either.
  EXPECT_EQ(stdfs::status(h.home() / ".zelk/plugin-signing.key").permissions() & stdfs::perms::all,
            stdfs::perms::owner_read | stdfs::perms::owner_write);
  // A second keygen under another publisher name keeps the key and renames its trust entry. The
  // store must therefore hold one entry, now "Acme Corp", not two.
  EXPECT_TRUE(h.zelk({"plugin", "keygen", "--publisher", "Acme Corp"}).out.starts_with("reusing "));
  const auto trust = python_json(h.home() / ".zelk/plugin-trust.json");
  ASSERT_EQ(trust["keys"].size(), 1u);
  EXPECT_EQ(trust["keys"][0]["publisher"], "Acme Corp");

  auto sign = h.zelk({"plugin", "sign", "my-tool"});
  ASSERT_EQ(sign.exit_code, 0) << sign.err;
  // Signing writes the signature into the manifest itself, so the file has to be read again here.
  const auto signed_manifest = python_json(bundle / "zelk.plugin.json");
  const auto& sig = signed_manifest["signature"];
  EXPECT_EQ(sig["algorithm"], "ed25519");
  // The key id links the manifest to the trust entry whose public key is used below.
  EXPECT_EQ(sig["publisher_key_id"], trust["keys"][0]["key_id"]);

  // OpenSSL judges the signature over the digest Python reckons on its own.
  const auto scratch = h.dir.path();
  // The bundle is already signed at this point, so the digest can only match if the manifest's
  // signature block is left out of it. Script and program have to agree on that.
  python_digest(bundle, scratch / "digest.bin");
  auto pub = zelk::crypto::base64_decode(trust["keys"][0]["public_key_b64"].get<std::string>());
  ASSERT_TRUE(pub);
  write_public_der(*pub, scratch / "pub.der");
  auto raw_sig = zelk::crypto::base64_decode(sig["signature"].get<std::string>());
  ASSERT_TRUE(raw_sig);
  zelk_test::write_text(scratch / "sig.bin", *raw_sig);
  // Each call reads digest.bin afresh and keeps the same key and signature, so the second call
  // below judges the edited bundle by the old signature. With -rawin the digest file is the
  // message that was signed.
  auto check = [&] {
    return run_program("/usr/bin/openssl",
                       {"pkeyutl", "-verify", "-pubin", "-inkey", (scratch / "pub.der").string(), "-keyform", "DER",
                        "-rawin", "-in", (scratch / "digest.bin").string(), "-sigfile", (scratch / "sig.bin").string()},
                       scratch, {});
  };
  auto good = check();
  EXPECT_EQ(good.exit_code, 0) << good.out << good.err;

  auto ok = h.zelk({"plugin", "verify", "my-tool"});
  EXPECT_EQ(ok.exit_code, 0) << ok.err;
  EXPECT_NE(ok.out.find("verified signed by Acme Corp"), std::string::npos) << ok.out;

  // Only the README changes, neither the manifest nor the worker, so this also shows that the
  // digest covers files the manifest need not mention.
  zelk_test::write_text(bundle / "README.md", "edited after signing\n");
  // Without this new digest the next check would read the old digest.bin and still succeed.
  python_digest(bundle, scratch / "digest.bin");
  EXPECT_NE(check().exit_code, 0);
  auto bad = h.zelk({"plugin", "verify", "my-tool"});
  EXPECT_EQ(bad.exit_code, 1);
  EXPECT_NE(bad.err.find("signature INVALID: bundle contents do not match the publisher signature"), std::string::npos)
      << bad.err;
}

// The opposite direction to the test above: OpenSSL makes the key and the signature, and the
// program has to accept both.
TEST(CliPluginsE2E, OpenSslSignedBundleVerifiesOnceItsKeyIsTrusted) {
  PluginHome h;
  const auto scratch = h.dir.path();
  const auto bundle = h.work() / "ext";
  zelk_test::write_text(bundle / "zelk.plugin.json", R"({"id":"@ext/tool","version":"2.0.0","capabilities":[]})");
  // A file in a subdirectory makes the program and the script agree on how a nested path enters
  // the digest.
  zelk_test::write_text(bundle / "lib/a.js", "1\n");
  ASSERT_EQ(run_program("/usr/bin/openssl", {"genpkey", "-algorithm", "ed25519", "-out", "k.pem"}, scratch, {}).exit_code, 0);
  ASSERT_EQ(run_program("/usr/bin/openssl", {"pkey", "-in", "k.pem", "-pubout", "-outform", "DER", "-out", "pub.der"},
                        scratch, {}).exit_code, 0);
  // OpenSSL writes the same 12-byte prefix that write_public_der puts in front, so dropping it
  // leaves the raw key. The size check catches output of any other shape: 44 - 12 = 32.
  const std::string raw_pub = zelk_test::read_text(scratch / "pub.der").substr(12);
  ASSERT_EQ(raw_pub.size(), 32u);
  // The digest is taken while the manifest has no signature yet. Verification later reads the
  // signed manifest and must still arrive at this digest.
  python_digest(bundle, scratch / "digest.bin");
  ASSERT_EQ(run_program("/usr/bin/openssl", {"pkeyutl", "-sign", "-inkey", "k.pem", "-rawin", "-in", "digest.bin",
                                             "-out", "sig.bin"}, scratch, {}).exit_code, 0);
  // A key id is a fixed prefix and the first 8 bytes of the public key in base64url. It is built
  // by hand here so that the ids the program prints can be held against it.
  const std::string key_id = "did:zelk:key/" + zelk::crypto::base64url_encode(raw_pub.substr(0, 8));
  zelk::Json m = parse_or_fail(zelk_test::read_text(bundle / "zelk.plugin.json"));
  // The signature goes in without padding: 64 bytes make 86 characters instead of 88 with "==".
  // The program must read this form.
  m["signature"] = {{"algorithm", "ed25519"},
                    {"publisher_key_id", key_id},
                    {"signature", zelk::crypto::base64_encode_unpadded(zelk_test::read_text(scratch / "sig.bin"))}};
  zelk_test::write_text(bundle / "zelk.plugin.json", zelk::json::dump(m));

  // A signature by an unknown key is not an error. Verify ends with 0 and says "unverified",
  // unlike the altered bundle in the test above, which ends with 1.
  auto unknown = h.zelk({"plugin", "verify", "ext"});
  EXPECT_EQ(unknown.exit_code, 0) << unknown.err;
  EXPECT_NE(unknown.out.find("unverified signed with " + key_id), std::string::npos) << unknown.out;

  const std::string b64 = zelk::crypto::base64_encode(raw_pub);
  // The 32-byte key encodes to 44 characters ending in "=", and cutting to 43 drops that padding,
  // so the text itself is refused. The 31- and 33-byte keys are proper base64 and fail only on
  // their decoded length.
  struct Bad {
    std::string key;
    const char* message;
  } bad[] = {
      {b64.substr(0, 43), "public key is not valid base64"},
      {zelk::crypto::base64_encode(raw_pub.substr(0, 31)), "public key must decode to exactly 32 bytes (ed25519)"},
      {zelk::crypto::base64_encode(raw_pub + "x"), "public key must decode to exactly 32 bytes (ed25519)"},
  };
  for (const auto& b : bad) {
    auto r = h.zelk({"plugin", "trust", "--publisher", "Ext", "--public-key", b.key});
    EXPECT_EQ(r.exit_code, 1) << b.key;
    EXPECT_NE(r.err.find(b.message), std::string::npos) << r.err;
  }
  auto trusted = h.zelk({"plugin", "trust", "--publisher", "Ext", "--public-key", b64});
  ASSERT_EQ(trusted.exit_code, 0) << trusted.err;
  EXPECT_EQ(trusted.out, "trusted Ext (" + key_id + ")\n");
  // The bundle has not been touched since it came out as unverified; the new trust entry alone
  // turns the answer into "verified".
  auto ok = h.zelk({"plugin", "verify", "ext"});
  EXPECT_EQ(ok.out, "verified signed by Ext (" + key_id + ")\n");
}

TEST(CliPluginsE2E, ListShowsEverySignatureStateAndEnableDisableKeepOneStateFile) {
  PluginHome h;
  ASSERT_EQ(h.zelk({"plugin", "keygen", "--publisher", "Me"}).exit_code, 0);
  const auto good = h.bundle("@me", "good", R"({"id":"@me/good","version":"1.2.0","capabilities":["a","b"]})");
  const auto tampered = h.bundle("@me", "tampered", R"({"id":"@me/tampered"})");
  // Both bundles are signed while intact and one is changed afterwards, so it carries a signature
  // that no longer fits instead of none at all.
  for (const auto& d : {good, tampered}) ASSERT_EQ(h.zelk({"plugin", "sign", d.string()}).exit_code, 0);
  zelk_test::write_text(tampered / "worker.js", "changed\n");
  // Signed by a key this machine does not know.
  zelk_test::TempDir other_home;
  // This manifest has no id, so the row's id must come from the directories, "@they" and
  // "stranger".
  const auto stranger = h.bundle("@they", "stranger", R"({"description":"Made elsewhere"})");
  // Running with another home puts this key and its trust entry there. Through h.zelk the key
  // would land in the trust store under test and the bundle would count as verified.
  ASSERT_EQ(run_zelk({"plugin", "keygen", "--publisher", "They"}, h.work(), other_home.path()).exit_code, 0);
  ASSERT_EQ(run_zelk({"plugin", "sign", stranger.string()}, h.work(), other_home.path()).exit_code, 0);
  h.bundle("@me", "plain", R"({"id":"@me/plain"})");
  // Here capabilities is null where the other manifests have a list or nothing, which makes the
  // manifest malformed.
  zelk_test::write_text(h.root() / "@me/plain/zelk.mcp.json", R"({"id":"@me/plain-mcp","capabilities":null})");
  // The id is given twice. Many parsers quietly keep the last one; here the manifest must be
  // turned down.
  zelk_test::write_text(h.root() / "@me/plain/zelk.skill.json", R"({"id":"@me/plain-skill","id":"x"})");

  auto list = h.zelk({"plugin", "list", "--json"});
  ASSERT_EQ(list.exit_code, 0) << list.err;
  const auto rows = parse_or_fail(list.out);
  // The map folds rows with equal ids into one, so the count is checked on rows and not on the
  // map. An id that is missing reads as an empty state and fails its comparison.
  std::map<std::string, std::pair<std::string, zelk::Json>> by_id;
  for (const auto& r : rows) by_id[r["id"].get<std::string>()] = {r["signature"].get<std::string>(), r["signed_by"]};
  ASSERT_EQ(rows.size(), 4u) << list.out;  // the two malformed manifests give no row
  EXPECT_EQ(by_id["@me/good"].first, "verified");
  EXPECT_EQ(by_id["@me/good"].second, "Me");
  EXPECT_EQ(by_id["@me/tampered"].first, "invalid");
  // A broken signature names no signer, though the manifest still carries a key id. For an unknown
  // key that id is shown in place of a publisher.
  EXPECT_TRUE(by_id["@me/tampered"].second.is_null());
  EXPECT_EQ(by_id["@they/stranger"].first, "unknown_key");
  EXPECT_TRUE(by_id["@they/stranger"].second.get<std::string>().starts_with("did:zelk:key/"));
  EXPECT_EQ(by_id["@me/plain"].first, "unsigned");
  EXPECT_EQ(rows[0]["id"], "@me/good");
  EXPECT_EQ(rows[0]["capabilities_count"], 2);
  EXPECT_EQ(rows[0]["version"], "1.2.0");
  // The last row's manifest gives no version, so the default appears.
  EXPECT_EQ(rows[3]["version"], "0.0.0");

  auto table = h.zelk({"plugin", "list"});
  // The spaces are part of the check: they fix the column widths of the table.
  EXPECT_NE(table.out.find("plugin   @me/good                         1.2.0      on      2     \u2713 Me"),
            std::string::npos) << table.out;
  EXPECT_NE(table.out.find("unverified     Made elsewhere\n"), std::string::npos) << table.out;

  auto off = h.zelk({"plugin", "disable", "plugin", "@me/good"});
  ASSERT_EQ(off.exit_code, 0) << off.err;
  EXPECT_EQ(off.err, "disabled plugin/@me/good\n");
  // The state file names an entry by kind and id, as in "plugin/@me/good", so a skill with the
  // same id would be a separate entry.
  EXPECT_EQ(python_json(h.root() / ".state.json"), parse_or_fail(R"({"disabled":["plugin/@me/good"]})"));
  // A disabled plugin keeps its place as the first row; only its flag changes.
  EXPECT_EQ(parse_or_fail(h.zelk({"plugin", "list", "--json"}).out)[0]["enabled"], false);
  ASSERT_EQ(h.zelk({"plugin", "enable", "plugin", "@me/good"}).exit_code, 0);
  // Enabling takes the entry out of the list but leaves the file in place with an empty list.
  EXPECT_EQ(python_json(h.root() / ".state.json"), parse_or_fail(R"({"disabled":[]})"));

  // The id is installed, but as a plugin. Kind and id must both match.
  auto nothing = h.zelk({"plugin", "enable", "skill", "@me/good"});
  EXPECT_EQ(nothing.exit_code, 1);
  EXPECT_NE(nothing.err.find("no installed plugin matches skill/@me/good"), std::string::npos);
  auto kind = h.zelk({"plugin", "list", "--kind", "foo"});
  EXPECT_NE(kind.err.find("unknown plugin kind `foo` (expected plugin|skill|mcp)"), std::string::npos);
  // The only skill manifest under the root is the one with the repeated id, so nothing is left to
  // list.
  EXPECT_EQ(h.zelk({"plugin", "list", "--kind", "skill"}).out, "(no plugins installed under ~/.zelk/plugins)\n");
  auto rescan = parse_or_fail(h.zelk({"plugin", "rescan", "--json"}).out);
  EXPECT_EQ(rescan["loaded"], 4);

  // A trust store that does not read: one warning, signatures become unverified.
  zelk_test::write_text(h.home() / ".zelk/plugin-trust.json", "{");
  auto warned = h.zelk({"plugin", "list", "--json"});
  EXPECT_NE(warned.err.find("plugin trust store unreadable"), std::string::npos);
  // The first row is @me/good, which was "verified" before the store was spoilt. The listing
  // itself still comes out as JSON on stdout, apart from the warning on stderr.
  EXPECT_EQ(parse_or_fail(warned.out)[0]["signature"], "unknown_key");

  // Usage errors come from the parser, before anything runs.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"plugin", "enable", "plugin"}, {"plugin", "link"}, {"plugin", "list", "--kind"},
        {"plugin", "trust", "--publisher", "x"}, {"plugin"}})
    EXPECT_NE(h.zelk(args).exit_code, 0) << args.back();
}

TEST(CliPluginsE2E, LinkPointsTheInstallRootAtAWorkingTreeAndNeverReplacesARealInstall) {
  PluginHome h;
  zelk_test::write_text(h.work() / "wt/zelk.skill.json", R"({"id":"@me/skilly"})");
  // One directory holds two manifests and this one has no id, so the link's place has to come from
  // the skill manifest.
  zelk_test::write_text(h.work() / "wt/zelk.plugin.json", R"({"name":"no id here"})");
  auto first = h.zelk({"plugin", "link", "wt"});
  ASSERT_EQ(first.exit_code, 0) << first.err;
  const auto target = h.root() / "@me/skilly";
  // The link must hold the full resolved path, since the relative "wt" would mean something else
  // from inside the install root. canonical() also covers a temporary directory that is itself
  // reached through a symlink.
  EXPECT_EQ(stdfs::read_symlink(target), stdfs::canonical(h.work() / "wt"));
  EXPECT_TRUE(h.zelk({"plugin", "link", "wt"}).out.starts_with("ok already linked"));
  EXPECT_EQ(parse_or_fail(h.zelk({"plugin", "list", "--json", "--kind", "skill"}).out)[0]["id"], "@me/skilly");

  // A real directory sits at the place where the next working tree, which claims the same id,
  // would be linked.
  zelk_test::write_text(h.root() / "@me/real/zelk.plugin.json", R"({"id":"@me/real"})");
  zelk_test::write_text(h.work() / "wt2/zelk.plugin.json", R"({"id":"@me/real"})");
  auto refused = h.zelk({"plugin", "link", "wt2"});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_NE(refused.err.find("exists and is not a symlink"), std::string::npos);
  EXPECT_TRUE(stdfs::is_regular_file(h.root() / "@me/real/zelk.plugin.json"));

  // Without HOME the signing key is never written under the working directory.
  auto no_home = run_zelk({"plugin", "keygen", "--publisher", "x"}, h.work(), h.home(), {{"HOME", std::nullopt}});
  EXPECT_EQ(no_home.exit_code, 1);
  // The command ran in work(), so a key path that fell back to a relative one would show up here.
  EXPECT_FALSE(stdfs::exists(h.work() / ".zelk"));
}

TEST(CliPluginsE2E, StatusAndDoctorListNativePluginsButNeverLoadARepositorysLibrary) {
  zelk_test::GitRepo repo;
  repo.write("a.txt", "one\n");
  repo.git({"add", "."});
  repo.git({"commit", "-qm", "base"});
  // The marker library is told through the environment where to leave this file, so the file's
  // existence stands for the library having been loaded.
  const auto marker = repo.outside() / "marker";
  // The same text is used first in the repository and then in the home directory, so only its
  // place can explain the different outcome.
  const std::string toml =
      "[plugins]\nenabled = [\"cost-reporter\"]\ncustom_paths = [\"" + std::string(ZELK_MARKER_PLUGIN) + "\"]\n";
  repo.write(".zelk/plugins.toml", toml);
  const zelk_e2e::Env env = {{"ZELK_TEST_PLUGIN_MARKER", marker.string()}};
  auto from_repo = run_zelk({"status"}, repo.root(), repo.home(), env);
  EXPECT_EQ(from_repo.exit_code, 0) << from_repo.err;
  // The repository's file still counts for the plugin it enables by name; only its custom library
  // path is skipped, which leaves one plugin.
  EXPECT_NE(from_repo.out.find("1 plugin(s) loaded:\n    \u21b3 cost-reporter v1.0.0\n"), std::string::npos) << from_repo.out;
  EXPECT_NE(from_repo.err.find("comes from the repository's .zelk/plugins.toml, skipping"), std::string::npos);
  EXPECT_FALSE(stdfs::exists(marker));

  // The repository's copy has to go first, so that the second plugin can only come from the home
  // directory's file.
  stdfs::remove(repo.root() / ".zelk/plugins.toml");
  zelk_test::write_text(repo.home() / ".zelk/plugins.toml", toml);
  auto from_home = run_zelk({"status"}, repo.root(), repo.home(), env);
  EXPECT_TRUE(stdfs::exists(marker));
  EXPECT_NE(from_home.out.find("2 plugin(s) loaded:\n    \u21b3 cost-reporter v1.0.0\n    \u21b3 marker v0.1.0\n"),
            std::string::npos) << from_home.out;
  auto doctor = run_zelk({"doctor", "--json"}, repo.root(), repo.home(), env);
  const auto report = zelk::json::parse(doctor.out);
  ASSERT_TRUE(report) << doctor.out;
  EXPECT_EQ((*report)["plugins_loaded"], 2);
}

}  // namespace
