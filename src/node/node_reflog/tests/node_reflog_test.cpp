// The signed ref log, judged apart from this code by openssl and sha256sum.

#include <gtest/gtest.h>

#include <thread>

#include "node/node_reflog/reflog.hpp"
#include "zelk/crypto.hpp"
#include "zelk_test/support.hpp"

namespace zelk::node_reflog {
namespace {

namespace stdfs = std::filesystem;
using node_store::RefChange;
using zelk_attestation::SigningKey;

// As the old id this marks a created ref, as the new id a deleted one.
const std::string kZero(node_store::kZeroId);
const std::string kA(40, 'a'), kB(40, 'b'), kC(40, 'c');

// Three appends give four entries: seq 0 creates main and seq 1 the tag, both at ts 100, seq 2
// moves main from a to c, and seq 3 deletes the tag. The tests below index entries by these
// positions. EXPECT is used because gtest's ASSERT macros need a function returning void.
std::vector<SignedRefEntry> sample_log(const stdfs::path& repo, const SigningKey& key) {
  EXPECT_TRUE(append_changes(repo, "demo", {{"refs/heads/main", kZero, kA}, {"refs/tags/v1", kZero, kB}}, 100, key));
  EXPECT_TRUE(append_changes(repo, "demo", {{"refs/heads/main", kA, kC}}, 200, key));
  EXPECT_TRUE(append_changes(repo, "demo", {{"refs/tags/v1", kB, kZero}}, 300, key));
  return *read_entries(repo);
}

TEST(RefLog, AppendsChainAndReplay) {
  zelk_test::TempDir dir;
  SigningKey key = SigningKey::generate();
  // An empty list of changes succeeds and must not leave a log file behind.
  EXPECT_TRUE(append_changes(dir.path(), "demo", {}, 1, key)->empty());
  EXPECT_FALSE(stdfs::exists(log_path(dir.path())));
  auto entries = sample_log(dir.path(), key);
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[0].prev, "");
  EXPECT_EQ(entries[1].prev, entries[0].entry_hash());
  // Both changes of one append share its timestamp, so seq and prev are what order them.
  EXPECT_EQ(entries[0].ts, entries[1].ts);
  EXPECT_EQ(entries[3].seq, 3u);
  auto summary = verify_chain(entries, std::string("demo"));
  ASSERT_TRUE(summary) << summary.error().message;
  EXPECT_EQ(summary->count, 4u);
  EXPECT_EQ(summary->head, entries[3].entry_hash());
  EXPECT_EQ(summary->signers, std::vector<std::string>{key.key_id()});
  // The tag was created and deleted again, so the replay leaves main alone, at its last value.
  EXPECT_EQ(summary->refs, (std::vector<std::pair<std::string, std::string>>{{"refs/heads/main", kC}}));
  // An empty log is valid and has an empty head, the same value the first entry carries as prev.
  auto empty = verify_chain({});
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->head, "");
  EXPECT_EQ(empty->count, 0u);
}

// Rebuilds the key, message and signature as files, so that the signature and hash are confirmed
// by tools that share no code with the log. A change to signed_text that writer and verifier both
// follow would go unnoticed by verify_chain alone, but not by the literal text compared at the
// end.
TEST(RefLog, EachEntryVerifiesWithOpensslAndHashesWithSha256sum) {
  zelk_test::TempDir dir;
  SigningKey key = SigningKey::generate();
  auto entries = sample_log(dir.path(), key);
  for (const auto& e : entries) {
    // The public key as SubjectPublicKeyInfo DER: the Ed25519 prefix and the 32 bytes.
    std::string der = *crypto::hex_decode("302a300506032b6570032100") + *crypto::base64url_decode_strict(e.pubkey);
    zelk_test::write_text(dir / "pub.der", der);
    zelk_test::write_text(dir / "msg", e.signed_text());
    // The signature is in standard base64, while the public key is in base64url, so each needs its
    // own decoder.
    zelk_test::write_text(dir / "sig", *crypto::base64_decode(e.sig));
    // The -rawin option hands openssl the message itself and not a digest of it, which Ed25519
    // needs.
    auto v = zelk_test::run("openssl", {"pkeyutl", "-verify", "-pubin", "-inkey", (dir / "pub.der").string(), "-keyform",
                                        "DER", "-rawin", "-in", (dir / "msg").string(), "-sigfile", (dir / "sig").string()});
    EXPECT_EQ(v.exit_code, 0) << "seq " << e.seq << ": " << v.out << v.err;
    auto h = zelk_test::run("sha256sum", {(dir / "msg").string()});
    // sha256sum prints the digest and then the file name; the first 64 characters are the digest.
    EXPECT_EQ(h.out.substr(0, 64), e.entry_hash());
    if (e.seq > 0) {
      EXPECT_EQ(e.prev, entries[e.seq - 1].entry_hash());
    }
  }
  // The signed text: nine lines, no final line feed.
  EXPECT_EQ(entries[2].signed_text(),
            "zelk-reflog\nv1\n2\n" + entries[1].entry_hash() + "\ndemo\nrefs/heads/main\n" + kA + "\n" + kC + "\n200");
}

// Each case makes one kind of edit to a valid log, and the expected text shows which check of
// verify_chain meets it first. Reordering those checks would change these messages even where the
// log is still refused.
TEST(RefLog, TamperingFailsAtTheEntry) {
  zelk_test::TempDir dir;
  SigningKey key = SigningKey::generate();
  SigningKey other = SigningKey::generate();
  auto good = sample_log(dir.path(), key);
  std::string other_pub = crypto::base64url_encode(
      std::string_view(reinterpret_cast<const char*>(other.public_key().data()), 32));
  using Edit = std::function<void(std::vector<SignedRefEntry>&)>;
  struct Case {
    const char* what;
    Edit edit;
    std::string error;
  } cases[] = {
      {"ref", [](auto& l) { l[1].ref = "refs/heads/evil"; }, "seq 1: signature does not verify (tampered entry)"},
      {"old", [](auto& l) { l[2].old_id = kB; }, "seq 2: signature does not verify (tampered entry)"},
      {"new", [](auto& l) { l[2].new_id = kB; }, "seq 2: signature does not verify (tampered entry)"},
      {"ts", [](auto& l) { l[0].ts = 101; }, "seq 0: signature does not verify (tampered entry)"},
      {"schema", [](auto& l) { l[0].schema_version = 2; }, "seq 0: signature does not verify (tampered entry)"},
      {"prev", [](auto& l) { l[1].prev = std::string(64, 'f'); }, "seq 1: signature does not verify (tampered entry)"},
      {"repo", [](auto& l) { l[3].repo_id = "other"; }, "seq 3: signature does not verify (tampered entry)"},
      {"key swap",
       [&](auto& l) {
         // Key and signer are changed together, so they agree with each other and pass the key id
         // check. The signature, made with the first key, is what fails. The next case changes the
         // signer alone and stops at the key id.
         l[1].pubkey = other_pub;
         l[1].signer = other.key_id();
       },
       "seq 1: signature does not verify (tampered entry)"},
      {"signer only", [&](auto& l) { l[1].signer = other.key_id(); },
       "seq 1: signer " + other.key_id() + " does not match embedded pubkey " + key.key_id()},
      {"seq", [](auto& l) { l[2].seq = 7; }, "sequence gap: entry at index 2 claims seq 7 (expected 2)"},
      {"drop middle", [](auto& l) { l.erase(l.begin() + 1); }, "sequence gap: entry at index 1 claims seq 2 (expected 1)"},
      {"swap", [](auto& l) { std::swap(l[1], l[2]); }, "sequence gap: entry at index 1 claims seq 2 (expected 1)"},
      {"pubkey b64", [](auto& l) { l[0].pubkey += "="; }, "seq 0: bad pubkey base64"},
      {"pubkey short", [](auto& l) { l[0].pubkey = crypto::base64url_encode("short"); }, "seq 0: pubkey is 5 bytes, expected 32"},
      {"sig", [](auto& l) { l[0].sig = "AAAA"; }, "seq 0: bad signature"},
  };
  for (const auto& c : cases) {
    // A copy for each case, so that the edits do not add up.
    auto log = good;
    c.edit(log);
    auto r = verify_chain(log);
    ASSERT_FALSE(r) << c.what;
    // Compared by prefix, because some messages go on with the decoder's own wording.
    EXPECT_TRUE(r.error().message.starts_with(c.error)) << c.what << ": " << r.error().message;
  }
  // The log is untouched here. The repository check runs before the signature check, so it already
  // stops at seq 0.
  auto wrong_repo = verify_chain(good, std::string("else"));
  ASSERT_FALSE(wrong_repo);
  EXPECT_EQ(wrong_repo.error().message, "seq 0: repo_id demo does not match expected else");
}

TEST(RefLog, ParsingSkipsBlankLinesAndCountsThem) {
  zelk_test::TempDir dir;
  SigningKey key = SigningKey::generate();
  auto entries = sample_log(dir.path(), key);
  std::string text = to_json_line(entries[0]) + "\r\n\n   \n" + to_json_line(entries[1]) + "\n";
  auto parsed = parse_ndjson(text);
  ASSERT_TRUE(parsed) << parsed.error().message;
  EXPECT_EQ(parsed->size(), 2u);
  // seq is given, so prev is the first required field found missing.
  auto bad = parse_ndjson(text + "{\"seq\":2}\n");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().message.starts_with("line 5: missing field `prev`")) << bad.error().message;
  // An entry without schema_version reads as 0, and its text says so.
  std::string no_version = to_json_line(entries[0]);
  // The 19 characters are the quoted name, the colon, the digit and the comma. This relies on
  // to_json_line writing no spaces and on another field following this one.
  no_version.erase(no_version.find("\"schema_version\":1,"), 19);
  auto v0 = parse_ndjson(no_version);
  // Parsing accepts the line, but verify_chain would not: the entry was signed with v1 in its text
  // and now yields v0.
  ASSERT_TRUE(v0);
  EXPECT_EQ((*v0)[0].schema_version, 0u);
  EXPECT_TRUE((*v0)[0].signed_text().starts_with("zelk-reflog\nv0\n"));
}

// Eight threads append five entries each to one log. Were two appends to overlap, both would read
// the same count and write the same seq, and verify_chain would report a gap.
TEST(RefLog, LockedAppendsFromManyThreadsStayContiguous) {
  zelk_test::TempDir dir;
  SigningKey key = SigningKey::generate();
  std::vector<std::thread> writers;
  for (int i = 0; i < 8; ++i) {
    writers.emplace_back([&, i] {
      for (int k = 0; k < 5; ++k) {
        // Taken anew in each round and released at the end of the loop body, so that the threads
        // can interleave between appends. It is held before append_changes reads the log, since
        // seq and prev come from that read.
        auto held = lock(dir.path());
        ASSERT_TRUE(held);
        std::string ref = "refs/heads/b" + std::to_string(i);
        ASSERT_TRUE(append_changes(dir.path(), "demo", {{ref, kZero, kA}}, k, key));
      }
    });
  }
  // Every writer has to be finished before the log is read, or the count of 8 times 5 entries
  // could fall short.
  for (auto& t : writers) t.join();
  auto entries = read_entries(dir.path());
  ASSERT_TRUE(entries);
  ASSERT_EQ(entries->size(), 40u);
  EXPECT_TRUE(verify_chain(*entries, std::string("demo")));
}

}  // namespace
}  // namespace zelk::node_reflog
