/*
 * Checks endorsements at three depths: the union of note lines as plain text, the signature bytes
 * as judged by openssl, and whole commands on a temporary repository. The fixture makes one
 * commit, keeps its id in `head` and pins the clock. Tests then either drive `run_refs` and
 * compare its text and status, or store prepared lines with `put_note` and read the report of
 * `verify_ref`. Signing through the command needs the repository key to exist first, while the
 * lines built with `key_of` need no key on disk. The last test lets several threads write one
 * note.
 */
#include "meta/refs_sign/refs_sign.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <thread>
#include <vector>

#include "identity/repo_key/repo_key.hpp"
#include "meta/notes/notes.hpp"
#include "zelk/crypto.hpp"
#include "zelk/json.hpp"
#include "zelk_test/support.hpp"

namespace zelk::meta::refs_sign {
namespace {

namespace stdfs = std::filesystem;
using zelk_attestation::SigningKey;
using zelk_test::GitRepo;

// Fills the whole seed with one byte, so the same number gives the same key and key id in each
// run, and different numbers stand for different endorsers.
SigningKey key_of(std::uint8_t n) {
  zelk_attestation::Seed seed{};
  seed.fill(n);
  return SigningKey::from_seed(seed);
}

// Whether openssl accepts the Ed25519 signature over the message under the key.
bool openssl_accepts(const stdfs::path& dir, const zelk_attestation::PublicKeyBytes& pk, const std::string& message,
                     const std::string& sig) {
  // The length 12 must be given: the literal ends in a NUL byte, and building the string from the
  // bare pointer would stop there and drop it. With the 32 key bytes this makes 44 bytes, or 60
  // base64 characters, which fit on one PEM line.
  const std::string spki = std::string("\x30\x2a\x30\x05\x06\x03\x2b\x65\x70\x03\x21\x00", 12) +
                           std::string(reinterpret_cast<const char*>(pk.data()), pk.size());
  zelk_test::write_text(dir / "pub.pem", "-----BEGIN PUBLIC KEY-----\n" + crypto::base64_encode(spki) +
                                             "\n-----END PUBLIC KEY-----\n");
  zelk_test::write_text(dir / "msg", message);
  zelk_test::write_text(dir / "sig", sig);
  // `-rawin` hands openssl the message itself instead of a digest. A non-zero exit can also mean
  // that openssl could not read its input, so a refusal tells something only beside an accepted
  // check made with the same key and signature.
  auto r = zelk_test::run("openssl", {"pkeyutl", "-verify", "-pubin", "-inkey", (dir / "pub.pem").string(), "-rawin",
                                      "-in", (dir / "msg").string(), "-sigfile", (dir / "sig").string()});
  return r.exit_code == 0;
}

// Key, ref and commit together decide whether two lines are the same endorsement, and the time
// decides which one stays.
TEST(SigLines, UnionKeepsEveryEndorsementAndOnlyANewerOneReplaces) {
  const SigningKey k1 = key_of(1), k2 = key_of(2);
  const std::string oid(40, 'a');
  const std::string l1 = render_sig_line(sign_line(k1, "refs/heads/main", oid, "ann", 100));
  const std::string l1_later = render_sig_line(sign_line(k1, "refs/heads/main", oid, "ann", 101));
  // Differs from `l1` only in the signer's name. That name does not make it a separate
  // endorsement, so at time 100 it loses to the stored line of time 101.
  const std::string l1_other_signer = render_sig_line(sign_line(k1, "refs/heads/main", oid, "mallory", 100));
  const std::string l2 = render_sig_line(sign_line(k2, "refs/heads/main", oid, "bob", 50));
  const std::string l1_dev = render_sig_line(sign_line(k1, "refs/heads/dev", oid, "ann", 10));
  // `ts` is a string here, so the line does not parse. The union still has to carry it along
  // unchanged.
  const std::string junk = R"({"ref":"r","oid":"o","key_id":"k","sig":"s","ts":"7"})";
  struct Case {
    const char* name;
    std::optional<std::string> local;
    std::vector<std::string> incoming;
    std::string text;
    std::size_t changes;
  };
  // `changes` counts lines added or replaced, not lines offered. In the second case the later line
  // takes the slot of `l1` behind `l2` and loses its outer spaces, which gives 1. In the last case
  // two equal malformed lines add one line, which also gives 1.
  const std::vector<Case> cases = {
      {"same line again", l1 + "\n", {l1}, l1 + "\n", 0},
      {"newer replaces in place", l2 + "\n" + l1 + "\n", {"  " + l1_later + "  "}, l2 + "\n" + l1_later + "\n", 1},
      {"older or equal ignored", l1_later + "\n", {l1, l1_other_signer}, l1_later + "\n", 0},
      {"other ref and other key add", l1 + "\n", {l1_dev, l2}, l1 + "\n" + l1_dev + "\n" + l2 + "\n", 2},
      {"malformed kept in place", junk + "\n" + l1 + "\n", {l2, junk}, junk + "\n" + l1 + "\n" + l2 + "\n", 1},
      {"no note", std::nullopt, {junk, junk}, junk + "\n", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto u = unite_sig_lines(c.local, c.incoming);
    EXPECT_EQ(u.text, c.text);
    EXPECT_EQ(u.changes, c.changes);
  }
  // The time must be a non-negative JSON integer: a string, -1 and 1.0 are each refused.
  EXPECT_FALSE(parse_sig_line(junk));
  EXPECT_FALSE(parse_sig_line(R"({"ref":"r","oid":"o","key_id":"k","sig":"s","ts":-1})"));
  EXPECT_FALSE(parse_sig_line(R"({"ref":"r","oid":"o","key_id":"k","sig":"s","ts":1.0})"));
  // A null `pubkey` reads as absent and a missing signer becomes "unknown". Rendering then writes
  // the signer and leaves `pubkey` out, so parsing and rendering a line need not return its
  // original text.
  auto nulled = parse_sig_line(R"({"ref":"r","oid":"o","key_id":"k","pubkey":null,"sig":"s","ts":1})");
  ASSERT_TRUE(nulled);
  EXPECT_FALSE(nulled->pubkey);
  EXPECT_EQ(nulled->signer, "unknown");
  EXPECT_EQ(render_sig_line(*nulled), R"({"ref":"r","oid":"o","signer":"unknown","key_id":"k","sig":"s","ts":1})");
}

// openssl serves as the second opinion: a mistake shared by the project's own signing and
// verifying code would cancel out in a round trip, but not here.
TEST(SigLines, OpensslJudgesEverySignatureAndRefusesTamperedBytes) {
  zelk_test::TempDir dir;
  const SigningKey k = key_of(7);
  const std::string oid = "0123456789abcdef0123456789abcdef01234567";
  SigLine line = sign_line(k, "refs/heads/main", oid, "ann", 1700000000);
  EXPECT_EQ(std::string(kSigLabel).size(), 12u);
  auto sig = zelk_attestation::SignatureBytes::from_b64(line.sig);
  ASSERT_TRUE(sig);
  const std::string raw(reinterpret_cast<const char*>(sig->bytes.data()), 64);
  EXPECT_TRUE(openssl_accepts(dir.path(), k.public_key(), signed_bytes(line.ref, line.oid, line.ts), raw));
  // Each refusal changes one field and keeps the signature, which shows that both the time and the
  // ref are covered by it.
  EXPECT_FALSE(openssl_accepts(dir.path(), k.public_key(), signed_bytes(line.ref, line.oid, line.ts + 1), raw));
  EXPECT_FALSE(openssl_accepts(dir.path(), k.public_key(), signed_bytes("refs/heads/dev", line.oid, line.ts), raw));
  // Unpadded base64 lengths: 32 key bytes are ten groups of three plus two bytes, 40 + 3 = 43
  // characters; 64 signature bytes are 21 groups plus one byte, 84 + 2 = 86.
  EXPECT_EQ(line.pubkey->size(), 43u);
  EXPECT_EQ(line.sig.size(), 86u);
}

RefsCommand cmd(RefsCommand::Kind kind, std::optional<std::string> ref = std::nullopt) {
  RefsCommand c;
  c.kind = kind;
  c.ref_name = std::move(ref);
  return c;
}

// gtest builds a new fixture object for each test, so commits, notes and keys of one test do not
// reach another.
class RefsRepo : public ::testing::Test {
 protected:
  void SetUp() override {
    repo.write("a.txt", "a\n");
    repo.git({"add", "."});
    repo.git({"commit", "-qm", "one"});
    // This id is both the object the note hangs on and the commit named in the signed lines. The
    // tests expect `refs/heads/main`, so they rely on the repository starting on that branch.
    head = repo.git({"rev-parse", "HEAD"});
    context = repo::Context::at(repo.root());
    // With the time pinned, an endorsement signed and verified in one test is exactly 0s old, and
    // signing twice happens at the same second.
    context.clock = [] { return std::chrono::system_clock::time_point(std::chrono::seconds(1700000100)); };
  }
  // `text` is filled whether the command succeeds or fails, and replaces what the string held
  // before.
  Result<int> refs(RefsCommand c, std::string* text = nullptr) {
    std::ostringstream out;
    auto r = run_refs(context, c, out, term::Paint{});
    if (text) *text = out.str();
    return r;
  }
  // Stores lines the sign command would not produce, such as tampered ones. They still pass
  // through the union, so two lines with the same key id, ref and commit would collapse into one.
  // A failed ASSERT leaves only this helper, not the calling test.
  void put_note(const std::string& text) {
    auto r = git::open(repo.root(), git::Search::exact);
    ASSERT_TRUE(r);
    git::Signature who = notes::signature(r->get(), 1);
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    ASSERT_TRUE(write_sig_note(r->get(), head, lines, who.get()));
  }
  GitRepo repo;
  std::string head;
  repo::Context context;
};

// The steps build on each other: no key, key created, signed, signed again, tip moved, HEAD
// detached.
TEST_F(RefsRepo, SignNeedsTheIdentityAndIsIdempotentAtOneTip) {
  std::string out;
  auto none = refs(cmd(RefsCommand::Kind::sign));
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.error().message.starts_with("no signing identity at ")) << none.error().message;
  // Signing must not create an identity on its own, so the failed attempt leaves no such
  // directory.
  EXPECT_FALSE(stdfs::exists(repo.root() / ".zelk" / "awareness"));

  auto key = repo_key::load_or_create(context);
  ASSERT_TRUE(key);
  ASSERT_EQ(refs(cmd(RefsCommand::Kind::sign), &out), 0);
  EXPECT_EQ(out, "refs sign refs/heads/main @ " + head.substr(0, 7) + " · " + key->key_id() + "\n");
  // The repeat ends with status 0 as well, so scripts may sign the same tip again without a
  // special case.
  ASSERT_EQ(refs(cmd(RefsCommand::Kind::sign), &out), 0);
  EXPECT_EQ(out, "refs sign refs/heads/main @ " + head.substr(0, 7) + " · " + key->key_id() +
                     "\n  · already endorsed at this tip by this key (idempotent)\n");
  ASSERT_EQ(refs(cmd(RefsCommand::Kind::verify), &out), 0);
  EXPECT_EQ(out, "refs verify refs/heads/main @ " + head.substr(0, 7) + " — VALID\n  ✓ unknown · " + key->key_id() +
                     " · signed 0s ago\n");

  // The tip moves: nothing vouches for the new one.
  repo.git({"commit", "-q", "--allow-empty", "-m", "two"});
  // An unsigned ref is a successful result holding status 1, while the unknown name further down
  // is an error. The note belongs to the old commit and does not follow the branch.
  ASSERT_EQ(refs(cmd(RefsCommand::Kind::verify), &out), 1);
  EXPECT_NE(out.find("— UNSIGNED\n  · no zelk-sigs note for this tip"), std::string::npos) << out;
  repo.git({"checkout", "-q", "--detach"});
  auto detached = refs(cmd(RefsCommand::Kind::sign));
  ASSERT_FALSE(detached);
  EXPECT_EQ(detached.error().message, "HEAD is detached — pass --ref <branch> to name the ref you mean");
  // An annotated tag is an object with its own id. The output must show the commit behind it, and
  // the short name must expand to the full `refs/tags/stable`.
  repo.git({"tag", "-a", "-m", "t", "stable", head});
  ASSERT_EQ(refs(cmd(RefsCommand::Kind::sign, "stable"), &out), 0);
  EXPECT_TRUE(out.starts_with("refs sign refs/tags/stable @ " + head.substr(0, 7))) << out;
  auto missing = refs(cmd(RefsCommand::Kind::verify, "nope"));
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().message.starts_with("ref 'nope' not found (")) << missing.error().message;
}

// One valid line is enough for the ref to count as valid, even with invalid and unknown ones
// beside it.
TEST_F(RefsRepo, VerifyJudgesEachLine) {
  // Each line under its own key id: the union keeps one line per key, ref and commit.
  const SigningKey good = key_of(3), other = key_of(4), third = key_of(5), fourth = key_of(6);
  const std::string ref = "refs/heads/main";
  SigLine valid = sign_line(good, ref, head, "ann", 1700000000);
  SigLine tampered = sign_line(other, ref, head, "eve", 1700000000);
  tampered.ts += 1;  // the signature covers the old time
  // The signature is made by `good`, but the line names another key id. The id derived from the
  // embedded key exposes the mismatch.
  SigLine claims = sign_line(good, ref, head, "liar", 1700000001);
  claims.key_id = third.key_id();
  // Without an embedded key, this line can be checked only by someone whose local identity has the
  // same key id.
  SigLine bare = sign_line(fourth, ref, head, "nokey", 1700000002);
  bare.pubkey.reset();
  // Shares its signing key with `tampered`, so it needs a made-up key id: under the same one its
  // later time, ...003 against ...001, would replace that line in the union. The added "=" makes
  // the embedded key unreadable.
  SigLine padded = sign_line(other, ref, head, "pad", 1700000003);
  padded.key_id = "did:zelk:key/padpadpadpa";
  *padded.pubkey += "=";
  // Sits in the same note because the commit is the same, but belongs to another ref. Six lines
  // are written and five are reported.
  SigLine elsewhere = sign_line(good, "refs/heads/dev", head, "dev", 1700000000);
  put_note(render_sig_line(valid) + "\n" + render_sig_line(tampered) + "\n" + render_sig_line(claims) + "\n" +
           render_sig_line(bare) + "\n" + render_sig_line(padded) + "\n" + render_sig_line(elsewhere) + "\n");
  auto r = git::open(repo.root(), git::Search::exact);
  auto report = verify_ref(r->get(), std::nullopt, std::nullopt, 1700000100);
  ASSERT_TRUE(report) << report.error().message;
  EXPECT_EQ(report->status, RefStatus::valid);
  ASSERT_EQ(report->signatures.size(), 5u);
  struct Want {
    LineStatus status;
    std::string reason;
  };
  // The rows follow the order of the lines in the note, as the loop pairs them by index. Reasons
  // are compared as prefixes, which leaves the decoder's own wording after "base64: " open.
  const std::vector<Want> want = {
      {LineStatus::valid, ""},
      {LineStatus::invalid, "signature does not verify over the canonical payload"},
      {LineStatus::invalid, "embedded pubkey derives " + good.key_id() + " but the line claims " + third.key_id()},
      {LineStatus::unknown_key, "no embedded pubkey and key_id does not match the local identity"},
      {LineStatus::unknown_key, "embedded pubkey unparsable: base64: "},
  };
  for (std::size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(report->signatures[i].status, want[i].status);
    EXPECT_TRUE(report->signatures[i].reason.value_or("").starts_with(want[i].reason))
        << report->signatures[i].reason.value_or("");
  }
  // The line without a key verifies for the holder of that key.
  auto as_other = verify_ref(r->get(), std::nullopt, fourth, 1700000100);
  ASSERT_TRUE(as_other);
  EXPECT_EQ(as_other->signatures[3].status, LineStatus::valid);
  // Ages are cut down to whole units, not rounded: 3599 / 60 gives 59 minutes and 86399 / 3600
  // gives 23 hours.
  EXPECT_EQ(age_text(59), "59s ago");
  EXPECT_EQ(age_text(3599), "59m ago");
  EXPECT_EQ(age_text(86399), "23h ago");
  EXPECT_EQ(age_text(86400 * 3), "3d ago");
}

// Endorsers that write the note of one tip at the same time: the one that loses the ref race reads
// the winner's note and unites again, so every endorsement stays.
TEST_F(RefsRepo, ConcurrentEndorsersOfOneTipKeepEveryLine) {
  // The seeds 10 to 17 give eight distinct keys, so no line may replace another and all of them
  // must survive.
  constexpr int kWriters = 8;
  // Both vectors have their full size before the threads start, and each thread writes only its
  // own `errors` slot, so no lock is needed.
  std::vector<std::string> lines(kWriters), errors(kWriters);
  for (int i = 0; i < kWriters; ++i)
    lines[i] = render_sig_line(sign_line(key_of(static_cast<std::uint8_t>(10 + i)), "refs/heads/main", head,
                                         "signer-" + std::to_string(i), 1700000000));
  std::vector<std::thread> threads;
  for (int i = 0; i < kWriters; ++i)
    threads.emplace_back([&, i] {
      // Each thread opens its own handle, because a libgit2 repository object must not be used by
      // several threads at once without locking. It also makes the threads compete over the ref on
      // disk.
      auto r = git::open(repo.root(), git::Search::exact);
      if (!r) {
        errors[i] = r.error().message;
        return;
      }
      git::Signature who = notes::signature(r->get(), 1);
      if (auto w = write_sig_note(r->get(), head, {lines[i]}, who.get()); !w) errors[i] = w.error().message;
    });
  for (auto& t : threads) t.join();
  for (const auto& e : errors) EXPECT_EQ(e, "");
  // The newline is put back so that the last line can be matched like the others and the count
  // comes out even.
  const std::string note = repo.git({"notes", "--ref=zelk-sigs", "show", head}) + "\n";
  for (const auto& l : lines) EXPECT_NE(note.find(l + "\n"), std::string::npos) << l;
  // The exact count also rules out duplicated lines and blank ones.
  EXPECT_EQ(std::count(note.begin(), note.end(), '\n'), kWriters) << note;
}

}  // namespace
}  // namespace zelk::meta::refs_sign
