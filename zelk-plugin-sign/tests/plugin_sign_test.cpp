// The bundle digest, its canonical JSON, signing, checking and the trust store.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "zelk/crypto.hpp"
#include "zelk/fs.hpp"
#include "zelk/json.hpp"
#include "zelk_plugin_sign/plugin_sign.hpp"
#include "zelk_test/support.hpp"

namespace {

namespace stdfs = std::filesystem;
using namespace zelk_plugin_sign;
using zelk_test::TempDir;
using zelk_test::write_text;

// Expected values are compared as text, so a case also shows how a number was spelled: 100 and
// 100.0 stay different after parsing.
std::string canon(std::string_view json_text) {
  auto v = zelk::json::parse(json_text);
  EXPECT_TRUE(v) << json_text;
  std::string out;
  write_canonical(*v, out);
  return out;
}

TEST(CanonicalJson, SortsKeysByBytesEscapesMinimallyAndWritesFloatsWithSignedExponents) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {R"({"b":1,"a":{"y":2,"x":[3,1]},"B":null})", R"({"B":null,"a":{"x":[3,1],"y":2},"b":1})"},
      {"\"t\\tx\\u001fy/\xc3\xa9\\u007f\"", "\"t\\tx\\u001fy/\xc3\xa9\x7f\""},
      {"[100, 100.0, 0.00001, 0.000001, 1e16, 1.5e-7, -0.0, 0.0, -5]", "[100,100.0,0.00001,1e-6,1e+16,1.5e-7,-0.0,0.0,-5]"},
      {R"(["\b\f\n\r\"\\"])", R"(["\b\f\n\r\"\\"])"},
      {R"([true,false,{}])", R"([true,false,{}])"},
  };
  for (const auto& c : cases) EXPECT_EQ(canon(c.in), c.out) << c.in;
}

// The member initialiser makes the temporary directory before the constructor body writes into it.
// The two nested levels, root and lib, let the tests move files and put entries below the top.
struct Bundle {
  TempDir dir{"plugin-sign"};
  stdfs::path root() const { return dir.path() / "b"; }
  Bundle() {
    write_text(root() / "zelk.plugin.json", R"({"id":"@s/n","version":"1.0.0","capabilities":["ui:toast"]})");
    write_text(root() / "worker.js", "postMessage(1);\n");
    write_text(root() / "lib" / "util.js", "export {};\n");
  }
  // EXPECT is used because a gtest ASSERT cannot return from a function that yields a value. On
  // failure the caller gets a value-initialised digest and the test goes on, already marked as
  // failed.
  Digest digest() const {
    auto d = bundle_digest(root());
    EXPECT_TRUE(d) << (d ? "" : d.error().message);
    return d ? *d : Digest{};
  }
};

TEST(BundleDigest, CoversEveryVisibleFileButNotTheSignatureHiddenNamesOrLinks) {
  Bundle b;
  const Digest base = b.digest();
  // Member order, whitespace and a top-level signature leave it alone.
  write_text(b.root() / "zelk.plugin.json",
             "{\n  \"capabilities\": [\"ui:toast\"], \"version\": \"1.0.0\",\n \"id\": \"@s/n\",\n"
             "  \"signature\": {\"algorithm\": \"ed25519\"}}\n");
  // This equality is what lets signing store its result inside the manifest: adding the signature
  // member does not change the digest that was signed.
  EXPECT_EQ(b.digest(), base);
  write_text(b.root() / ".env", "SECRET=1\n");
  // HEAD is not itself a hidden name; it is left out because a directory above it is.
  write_text(b.root() / ".git" / "HEAD", "ref\n");
  stdfs::create_directories(b.root() / "empty");
  // The link points at a file that is recorded, yet it adds no second entry under its own name.
  stdfs::create_symlink("worker.js", b.root() / "alias.js");
  // Pipes are no part of a bundle either, and the walk never opens one (that would wait for a writer).
  ASSERT_EQ(::mkfifo((b.root() / "pipe").c_str(), 0600), 0);
  // A second pipe one level down checks the nested part of the walk as well as the root.
  ASSERT_EQ(::mkfifo((b.root() / "lib" / "events").c_str(), 0600), 0);
  EXPECT_EQ(b.digest(), base);

  // Every change to a recorded file is seen: content, name, place, a new file, a removed one.
  struct Change {
    const char* what;
    std::function<void(const stdfs::path&)> apply;
  } changes[] = {
      {"content", [](const stdfs::path& r) { write_text(r / "worker.js", "postMessage(2);\n"); }},
      {"rename", [](const stdfs::path& r) { stdfs::rename(r / "worker.js", r / "worker2.js"); }},
      {"move", [](const stdfs::path& r) { stdfs::rename(r / "lib" / "util.js", r / "util.js"); }},
      {"add", [](const stdfs::path& r) { write_text(r / "extra.txt", ""); }},
      {"remove", [](const stdfs::path& r) { stdfs::remove(r / "lib" / "util.js"); }},
      {"nested manifest", [](const stdfs::path& r) { write_text(r / "lib" / "zelk.plugin.json", "{}"); }},
      {"manifest member", [](const stdfs::path& r) {
         write_text(r / "zelk.plugin.json", R"({"id":"@s/n","version":"1.0.1","capabilities":["ui:toast"]})");
       }},
  };
  // Each change gets a new bundle, so changes cannot add up. The equality check first shows that
  // an untouched bundle in another directory has the same digest, which rules out the location as
  // the cause of a difference. The "add" case writes zero bytes, so there the path alone must
  // alter the digest.
  for (const auto& c : changes) {
    Bundle fresh;
    ASSERT_EQ(fresh.digest(), base);
    c.apply(fresh.root());
    EXPECT_NE(fresh.digest(), base) << c.what;
  }
}

// The digest's bytes, rebuilt by hand: the label, the canonical manifest, then each file's path and
// the hex SHA-256 of its content.
TEST(BundleDigest, KnownAnswerOfItsStream) {
  TempDir dir;
  // The members stand in the reverse of canonical order, so hashing the raw manifest text would
  // not give the expected answer.
  write_text(dir / "zelk.plugin.json", R"({"version":"1","id":"@s/n"})");
  write_text(dir / "b.txt", "bee");
  write_text(dir / "a" / "x.js", "x");
  std::string canonical;
  write_canonical(zelk::Json{{"id", "@s/n"}, {"version", "1"}}, canonical);
  // The NUL bytes are built with std::string(1, '\0') because a "\0" literal appended as a C
  // string would add nothing. They end the fields, so a path cannot run into the hash after it.
  std::string stream = std::string(kDigestLabel) + "\nmanifest" + std::string(1, '\0') + canonical +
                       std::string(1, '\0');
  // The order is by path, not by creation: b.txt was written first but comes second. The manifest
  // has no entry here, as its canonical form is already in the stream.
  for (const auto& [rel, body] : std::vector<std::pair<std::string, std::string>>{{"a/x.js", "x"}, {"b.txt", "bee"}})
    stream += rel + std::string(1, '\0') + zelk::crypto::sha256_hex(body) + std::string(1, '\0');
  auto d = bundle_digest(dir.path());
  ASSERT_TRUE(d) << d.error().message;
  const auto want = zelk::crypto::sha256(stream);
  // The four-iterator form of std::equal also compares lengths, so a shorter digest cannot pass as
  // a matching prefix.
  EXPECT_TRUE(std::equal(d->begin(), d->end(), want.begin(), want.end()));
}

// A file is hashed as a stream: one past the whole-file read limit (sparse, so it takes no disk)
// digests, and its last byte counts.
TEST(BundleDigest, FilesAreHashedStreaming) {
  TempDir dir;
  write_text(dir / "zelk.plugin.json", R"({"id":"@s/n"})");
  const stdfs::path big = dir / "payload.bin";
  // 256 MiB plus 4096 bytes, that is 268,439,552.
  constexpr std::uintmax_t kSize = (std::uintmax_t{256} << 20) + 4096;
  write_text(big, "");
  stdfs::resize_file(big, kSize);
  auto first = bundle_digest(dir.path());
  ASSERT_TRUE(first) << first.error().message;
  {
    // Opening with both in and out keeps the existing content; out alone would truncate the file.
    // The enclosing block closes the stream, so the byte is flushed before the second digest reads
    // the file.
    std::fstream f(big, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(static_cast<std::streamoff>(kSize - 1));
    f.put('x');
  }
  auto second = bundle_digest(dir.path());
  ASSERT_TRUE(second) << second.error().message;
  EXPECT_NE(*first, *second);
  // The size is unchanged because the write replaced the last zero byte instead of appending. The
  // digests therefore differ through content alone.
  EXPECT_EQ(stdfs::file_size(big), kSize);
}

TEST(BundleDigest, WalksInByteOrderAndFailsOnABadManifest) {
  TempDir dir;
  for (const char* f : {"b.txt", "a/z.txt", "A.txt", "a.txt"}) write_text(dir / f, f);
  write_text(dir / "zelk.plugin.json", "[1]");
  auto files = collect_files(dir.path());
  ASSERT_TRUE(files);
  std::vector<std::string> order;
  for (const auto& f : *files) order.push_back(f.relative);
  // Whole relative paths are compared as bytes: a.txt precedes a/z.txt because '.' is 0x2E and '/'
  // is 0x2F. The manifest is on disk but not in this list, since the digest takes it in
  // separately.
  EXPECT_EQ(order, (std::vector<std::string>{"A.txt", "a.txt", "a/z.txt", "b.txt"}));
  EXPECT_TRUE(bundle_digest(dir.path()));  // an array manifest is hashed whole

  write_text(dir / "zelk.plugin.json", "[1,");
  auto bad = bundle_digest(dir.path());
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().reason, zelk::Reason::invalid_data);
  EXPECT_TRUE(bad.error().message.starts_with("zelk.plugin.json: ")) << bad.error().message;
  stdfs::remove(dir / "zelk.plugin.json");
  auto missing = bundle_digest(dir.path());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().reason, zelk::Reason::not_found);
}

TEST(BundleSigning, SignedBundlesVerifyAndEveryOtherStateIsNamed) {
  Bundle b;
  const auto key = zelk_attestation::SigningKey::generate();
  // An older signature is replaced; the member that stood last takes its place.
  write_text(b.root() / "zelk.plugin.json",
             R"({"id":"@s/n","signature":{"algorithm":"x"},"version":"1.0.0","capabilities":["ui:toast"]})");
  auto signed_ = sign_bundle(b.root(), key);
  ASSERT_TRUE(signed_) << signed_.error().message();
  EXPECT_EQ(signed_->publisher, "(self)");
  const std::string text = zelk_test::read_text(b.root() / "zelk.plugin.json");
  EXPECT_TRUE(text.ends_with("}\n"));
  auto doc = zelk::json::parse(text);
  ASSERT_TRUE(doc);
  std::vector<std::string> keys;
  for (const auto& [k, v] : doc->items()) keys.push_back(k);
  // Removing the old signature moves the last member, capabilities, into its slot, giving id,
  // capabilities, version; the new signature is then appended.
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "capabilities", "version", "signature"}));
  EXPECT_EQ((*doc)["signature"]["publisher_key_id"], key.key_id());
  // An Ed25519 signature has 64 bytes, which make 86 base64 characters without padding; with
  // padding there would be 88.
  EXPECT_EQ((*doc)["signature"]["signature"].get<std::string>().size(), 86u);

  TrustStore store;
  // The same bundle is checked before and after its key is added, so only the store decides
  // between UnknownPublisher and Verified. The publisher name reported later comes from the store
  // entry.
  EXPECT_EQ(verify_bundle(b.root(), store).kind, SignatureStatus::Kind::UnknownPublisher);
  store.add_key(key.verifying_key(), "Acme");
  auto ok = verify_bundle(b.root(), store);
  EXPECT_EQ(ok.kind, SignatureStatus::Kind::Verified);
  EXPECT_EQ(ok.publisher, "Acme");
  EXPECT_EQ(ok.key_id, key.key_id());

  // The manifest and its signature stay as they were, so the key is still found and the check
  // fails on the contents.
  write_text(b.root() / "lib" / "util.js", "export {evil};\n");
  auto tampered = verify_bundle(b.root(), store);
  EXPECT_EQ(tampered.kind, SignatureStatus::Kind::Invalid);
  EXPECT_EQ(tampered.reason, "bundle contents do not match the publisher signature");

  struct Case {
    const char* manifest;
    SignatureStatus::Kind kind;
    // A null reason means that only the "parse manifest: " prefix is checked; an empty string is
    // compared exactly.
    const char* reason;
  } cases[] = {
      {R"({"id":"x"})", SignatureStatus::Kind::Unsigned, ""},
      {R"([1])", SignatureStatus::Kind::Unsigned, ""},
      {R"({"signature":null})", SignatureStatus::Kind::Invalid, "unsupported signature algorithm ``"},
      {R"({"signature":{"algorithm":"Ed25519","publisher_key_id":"k","signature":"s"}})",
       SignatureStatus::Kind::Invalid, "unsupported signature algorithm `Ed25519`"},
      {R"({"signature":{"algorithm":"ed25519","publisher_key_id":"","signature":"s"}})",
       SignatureStatus::Kind::Invalid, "signature object is missing publisher_key_id or signature"},
      {R"({"signature":{"algorithm":"ed25519","publisher_key_id":"did:zelk:key/nobody","signature":"s"}})",
       SignatureStatus::Kind::UnknownPublisher, ""},
      {"{", SignatureStatus::Kind::Invalid, nullptr},
  };
  // The cases share one bundle whose util.js is still altered, but none of the expected results
  // depends on file contents. The unknown key is paired with the undecodable signature "s" and
  // still gives UnknownPublisher, so the key lookup comes before decoding.
  for (const auto& c : cases) {
    write_text(b.root() / "zelk.plugin.json", c.manifest);
    auto s = verify_bundle(b.root(), store);
    EXPECT_EQ(s.kind, c.kind) << c.manifest;
    if (c.reason) EXPECT_EQ(s.reason, c.reason) << c.manifest;
    else EXPECT_TRUE(s.reason.starts_with("parse manifest: ")) << s.reason;
  }
  // A bad encoding is found before the bundle is hashed.
  write_text(b.root() / "zelk.plugin.json",
             R"({"signature":{"algorithm":"ed25519","publisher_key_id":")" + key.key_id() + R"(","signature":"@@"}})");
  // The manifest names a key that the store holds; with another key the result would be
  // UnknownPublisher and the encoding would not be reached.
  EXPECT_TRUE(verify_bundle(b.root(), store).reason.starts_with("signature encoding: "));
  stdfs::remove(b.root() / "zelk.plugin.json");
  EXPECT_EQ(verify_bundle(b.root(), store).kind, SignatureStatus::Kind::Unsigned);

  EXPECT_EQ(sign_bundle(b.root(), key).error().kind, SignError::Kind::Manifest);
  write_text(b.root() / "zelk.plugin.json", "[]");
  // Checking treats a manifest that is not an object as unsigned, but signing must refuse it
  // because it has no place for a signature member.
  EXPECT_EQ(sign_bundle(b.root(), key).error().message(), "manifest: zelk.plugin.json must be a JSON object");
}

TEST(TrustStore, RoundTripsUpdatesInPlaceAndRefusesMalformedFiles) {
  TempDir home;
  const auto path = TrustStore::default_path(home.path());
  ASSERT_TRUE(path);
  EXPECT_EQ(*path, home.path() / ".zelk" / "plugin-trust.json");
  EXPECT_FALSE(TrustStore::default_path(std::nullopt));
  EXPECT_FALSE(TrustStore::default_path(stdfs::path()));

  // Nothing has been saved yet, and a missing file loads as an empty store, not as an error.
  auto empty = TrustStore::load(*path);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->keys.empty());

  const auto a = zelk_attestation::SigningKey::generate();
  const auto b = zelk_attestation::SigningKey::generate();
  TrustStore store;
  store.add_key(a.verifying_key(), "first");
  store.add_key(b.verifying_key(), "b");
  // Adding a known key id again renames its entry where it stands: the store keeps two keys and
  // "renamed" stays at index 0.
  auto again = store.add_key(a.verifying_key(), "renamed");
  // A 32-byte public key takes 44 base64 characters, the last one being padding.
  EXPECT_EQ(again.public_key_b64.size(), 44u);
  ASSERT_TRUE(store.save(*path));
  auto loaded = TrustStore::load(*path);
  ASSERT_TRUE(loaded);
  ASSERT_EQ(loaded->keys.size(), 2u);
  EXPECT_EQ(loaded->keys[0].publisher, "renamed");
  EXPECT_EQ(loaded->find(a.key_id())->publisher, "renamed");
  const std::string saved = zelk_test::read_text(*path);
  EXPECT_TRUE(saved.starts_with("{\n  \"keys\": [\n    {\n      \"key_id\": "));
  EXPECT_FALSE(saved.ends_with("\n"));

  // A malformed key hides the entry (the bundle reads as an unknown publisher).
  TrustStore broken;
  // "AAAA" decodes to 3 bytes instead of 32. The lookup does not fall through to the well-formed
  // second entry with the same id.
  broken.keys.push_back({a.key_id(), "x", "AAAA"});
  broken.keys.push_back({a.key_id(), "y", store.keys[0].public_key_b64});
  EXPECT_FALSE(broken.find(a.key_id()));
  TrustStore unpadded;
  // Cutting 44 characters to 43 drops just the padding sign, and even that makes the key
  // malformed.
  unpadded.keys.push_back({a.key_id(), "x", store.keys[0].public_key_b64.substr(0, 43)});
  EXPECT_FALSE(unpadded.find(a.key_id()));

  // In turn: a missing public_key_b64, a repeated member name, keys that are not an array, and
  // text that is not JSON.
  for (const char* text : {R"({"keys":[{"key_id":"k","publisher":"p"}]})",
                           R"({"keys":[{"key_id":"k","key_id":"k","publisher":"p","public_key_b64":"x"}]})",
                           R"({"keys":{}})", "nope"}) {
    write_text(*path, text);
    auto bad = TrustStore::load(*path);
    ASSERT_FALSE(bad) << text;
    EXPECT_EQ(bad.error().reason, zelk::Reason::invalid_data);
    EXPECT_TRUE(bad.error().message.starts_with(path->string() + ": ")) << bad.error().message;
  }
  // A missing keys member and an unknown one are both accepted, unlike a keys member of the wrong
  // type.
  write_text(*path, R"({"other":1})");
  EXPECT_TRUE(TrustStore::load(*path));
}

}  // namespace
