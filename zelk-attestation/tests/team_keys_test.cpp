/*
 * Drives the team key registry, a file of one JSON entry per line, through publishing, loading and
 * key lookup. Entries are made by publishing for real into a scratch file, then edited or mixed
 * with bad lines and read back, so the tests cover both the stored bytes and what the readers
 * accept. Loading only parses, while lookup by key id also demands a verifying self signature.
 * Tests share no state: each works in its own temporary directories with keys made from fixed
 * seeds.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <functional>

#include "test_support.hpp"
#include "zelk/crypto.hpp"
#include "zelk/json.hpp"
#include "zelk_attestation/team_keys.hpp"
#include "zelk_test/hostile.hpp"
#include "zelk_test/waiting.hpp"

namespace zelk_attestation::team_keys {
namespace {

namespace stdfs = std::filesystem;
using testing::TempDir;

// Repeats one byte through the whole seed, so the same number gives the same key in each run and
// different numbers stand for different people.
SigningKey key_of(std::uint8_t fill) {
  Seed s{};
  s.fill(fill);
  return SigningKey::from_seed(s);
}

// A valid entry for `key`, built through publish_self in a scratch file.
TeamKeyEntry signed_entry(const SigningKey& key, const SelfIdentity& who, std::int64_t when) {
  TempDir tmp;
  stdfs::path reg = tmp.path() / "keys.jsonl";
  // A result of false means a line was appended and true means the key was already listed, so a
  // fresh file must give false.
  EXPECT_EQ(publish_self(reg, key, who, when), false);
  auto all = load_all(reg);
  EXPECT_EQ(all.size(), 1u);
  // The checks above don't stop a function that returns a value, so at() is used to throw on an
  // empty list where indexing would be undefined. The entry is returned by value and outlives the
  // scratch directory.
  return all.at(0);
}

TEST(TeamKeys, PublishResolveAndRepublish) {
  TempDir tmp;
  // Neither parent directory exists yet, so publishing has to create both.
  stdfs::path reg = tmp.path() / ".zelk" / "team" / "keys.jsonl";
  EXPECT_EQ(registry_path(), stdfs::path(".zelk/team/keys.jsonl"));
  SigningKey key = key_of(1);
  // A missing registry reads as an empty one, not as an error.
  EXPECT_TRUE(load_all(reg).empty());
  EXPECT_FALSE(resolve(reg, key.key_id()));
  EXPECT_FALSE(entry_for(reg, key.key_id()));

  SelfIdentity who{"ana", "Ana Lima", "ana@example.org", std::nullopt, "MCP Agent"};
  auto first = publish_self(reg, key, who, 1700000000);
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_FALSE(*first);
  std::string text = testing::read_text(reg);
  ASSERT_TRUE(text.ends_with("\n"));
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);
  // Member order is part of the stored format, so the text is compared directly; a parsed
  // comparison would hide a reordering.
  EXPECT_TRUE(text.starts_with("{\"key_id\":\"" + key.key_id() + "\",\"pub_b64\":\"")) << text;
  EXPECT_NE(text.find(R"("email":"ana@example.org","agent_id":"MCP Agent","first_seen_unix":1700000000,"self_sig":")"),
            std::string::npos)
      << text;
  // An absent optional field is left out of the line, not written as null.
  EXPECT_EQ(text.find("github_login"), std::string::npos);

  auto resolved = resolve(reg, key.key_id());
  ASSERT_TRUE(resolved);
  EXPECT_EQ(*resolved, key.verifying_key());
  auto entry = entry_for(reg, key.key_id());
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->display_name, "Ana Lima");
  // A 64-byte signature in base64 without padding takes 86 characters: 21 groups of three bytes
  // give 84, and the last byte gives 2.
  EXPECT_EQ(entry->self_sig.size(), 86u);

  // The later time must not reach the file: a key already listed keeps its first line, still
  // stamped 1700000000.
  auto again = publish_self(reg, key, who, 1800000000);
  ASSERT_TRUE(again);
  EXPECT_TRUE(*again);
  EXPECT_EQ(testing::read_text(reg), text);
}

TEST(TeamKeys, LoadSkipsWhatDoesNotRead) {
  TempDir tmp;
  stdfs::path reg = tmp.path() / "keys.jsonl";
  TeamKeyEntry a = signed_entry(key_of(1), {}, 1);
  TeamKeyEntry b = signed_entry(key_of(2), {"bo", {}, {}, {}, {}}, 2);
  zelk::Json extra = zelk::json::parse(b.to_json_line()).value();
  extra["future_field"] = {1, 2};
  zelk::Json no_time = zelk::json::parse(a.to_json_line()).value();
  no_time.erase("first_seen_unix");
  // The positional form of an entry: nine values in member order, with null for an absent field.
  // Only agent_id differs from entry a, whose signature is reused.
  zelk::Json as_array = zelk::Json::array({a.key_id, a.pub_b64, nullptr, nullptr, nullptr, nullptr, "tool", 1,
                                           a.self_sig});
  // Of the eight lines, three load, in file order: a despite its carriage return, b despite the
  // unknown member, and the array. The two blank lines, the broken JSON, the entry without a time
  // and the one with a repeated key are skipped one by one.
  std::string file = "\n   \n" + a.to_json_line() + "\r\n" + "{not json\n" + zelk::json::dump(no_time) + "\n" +
                     zelk::json::dump(extra) + "\n" + zelk::json::dump(as_array) + "\n" +
                     R"({"key_id":"x","key_id":"y","pub_b64":"p","first_seen_unix":1,"self_sig":"s"})" + "\n";
  testing::write_file(reg, file);
  auto all = load_all(reg);
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0], a);
  EXPECT_EQ(all[1], b);
  EXPECT_EQ(all[2].agent_id, "tool");
  // Holds although a was signed without an agent_id, because the signature doesn't cover that
  // field.
  EXPECT_TRUE(all[2].verify_self_sig());

  testing::write_file(reg, a.to_json_line() + "\n\xff\xfe\n");
  EXPECT_TRUE(load_all(reg).empty());  // not UTF-8 as a whole
}

TEST(TeamKeys, SelfSignatureCoversTheIdentity) {
  SigningKey key = key_of(4);
  const TeamKeyEntry good = signed_entry(key, {"h", "D", "e@x", "gh", "agent"}, 1234);
  ASSERT_TRUE(good.verify_self_sig());

  using Edit = std::function<void(TeamKeyEntry&)>;
  const std::pair<const char*, Edit> still_valid[] = {
      {"agent_id changed", [](TeamKeyEntry& e) { e.agent_id = "other agent"; }},
      {"agent_id removed", [](TeamKeyEntry& e) { e.agent_id.reset(); }},
  };
  for (const auto& [name, edit] : still_valid) {
    TeamKeyEntry e = good;
    edit(e);
    EXPECT_TRUE(e.verify_self_sig()) << name;
  }
  // Each edit starts from a fresh copy, so one change alone must break verification. The signature
  // edit picks a letter that differs from the current one, and uses the first character because
  // its bits all belong to the signature, unlike those of the last.
  const std::pair<const char*, Edit> broken[] = {
      {"human_id", [](TeamKeyEntry& e) { e.human_id = "mallory"; }},
      {"display_name", [](TeamKeyEntry& e) { e.display_name.reset(); }},
      {"email", [](TeamKeyEntry& e) { e.email = "m@x"; }},
      {"github_login", [](TeamKeyEntry& e) { e.github_login = "m"; }},
      {"first_seen_unix", [](TeamKeyEntry& e) { e.first_seen_unix += 1; }},
      {"pub_b64 padded", [](TeamKeyEntry& e) { e.pub_b64 += "="; }},
      {"pub_b64 standard alphabet", [](TeamKeyEntry& e) { e.pub_b64[0] = '+'; }},
      {"self_sig damaged", [](TeamKeyEntry& e) { e.self_sig[0] = e.self_sig[0] == 'A' ? 'B' : 'A'; }},
  };
  for (const auto& [name, edit] : broken) {
    TeamKeyEntry e = good;
    edit(e);
    EXPECT_FALSE(e.verify_self_sig()) << name;
  }
  TeamKeyEntry padded = good;
  padded.pub_b64 += "=";
  // Shows that the padded key is already refused when decoded, before any signature is compared.
  EXPECT_FALSE(padded.verifying_key());

  // Correctly signed, but naming another key's id.
  TeamKeyEntry wrong_id = good;
  wrong_id.key_id = key_of(5).key_id();
  // Signed after the id is replaced, so the signature matches the text and only the mismatch
  // between key_id and pub_b64 can cause the refusal.
  wrong_id.self_sig = key.sign(wrong_id.signing_text()).to_b64();
  EXPECT_FALSE(wrong_id.verify_self_sig());

  TeamKeyEntry absent = good, empty = good;
  absent.email.reset();
  empty.email = "";
  // An absent field and an empty one sign alike, so a signature can't tell them apart.
  EXPECT_EQ(absent.signing_text(), empty.signing_text());
  std::string text = good.signing_text();
  EXPECT_EQ(text.find('\n'), 16u);
  // The text ends with the login and the time, with no newline after them.
  EXPECT_TRUE(text.ends_with("\ngh\n1234"));
}

// A line with this key id that its key never signed (anyone can commit one)
// does not count as published: publishing appends the real entry after it.
TEST(TeamKeys, FirstVerifyingEntryWinsAndBrokenEntriesDoNotBlockPublishing) {
  TempDir tmp;
  stdfs::path reg = tmp.path() / "keys.jsonl";
  SigningKey key = key_of(6);
  TeamKeyEntry valid = signed_entry(key, {"real", {}, {}, {}, {}}, 10);
  TeamKeyEntry forged = valid;
  forged.human_id = "forged";
  // The forged line comes first, so a lookup that stopped at the first matching id would return it
  // or find nothing.
  testing::write_file(reg, forged.to_json_line() + "\n" + valid.to_json_line() + "\n");
  auto entry = entry_for(reg, key.key_id());
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->human_id, "real");
  EXPECT_EQ(resolve(reg, key.key_id()), key.verifying_key());

  testing::write_file(reg, forged.to_json_line() + "\n");
  EXPECT_FALSE(resolve(reg, key.key_id()));
  EXPECT_FALSE(is_published(reg, key));
  std::string before = testing::read_text(reg);
  EXPECT_EQ(publish_self(reg, key, {}, 11), false);
  const std::string after = testing::read_text(reg);
  EXPECT_TRUE(after.starts_with(before)) << after;
  EXPECT_EQ(resolve(reg, key.key_id()), key.verifying_key());
  EXPECT_TRUE(is_published(reg, key));
  // The entry appended at 11 now verifies, so this call finds it and leaves the file alone.
  EXPECT_EQ(publish_self(reg, key, {}, 12), true);
  EXPECT_EQ(testing::read_text(reg), after);
}

// A writer that died mid-line leaves a torn last line; the next entry starts a
// line of its own instead of being glued to it, so it still reads and verifies.
TEST(TeamKeys, PublishAfterATornLastLineStartsANewLine) {
  TempDir tmp;
  const stdfs::path reg = tmp.path() / ".zelk" / "team" / "keys.jsonl";
  const SigningKey other = key_of(12);
  const SigningKey key = key_of(13);
  ASSERT_EQ(publish_self(reg, other, {}, 1), false);
  const std::string whole = testing::read_text(reg);
  // Cuts a copy of the entry after 40 bytes, leaving incomplete JSON with no newline.
  testing::write_file(reg, whole + whole.substr(0, 40));
  ASSERT_EQ(publish_self(reg, key, {}, 2), false);
  auto all = load_all(reg);
  // The whole entry and the new one load while the fragment is skipped. Had the new entry been
  // glued to the fragment, only one would remain.
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[1].key_id, key.key_id());
  EXPECT_EQ(resolve(reg, key.key_id()), key.verifying_key());
}

// A cloned repository may carry the registry as a link to a file elsewhere;
// publishing must not append to that file.
TEST(TeamKeys, PublishRefusesARegistryThatIsALink) {
  TempDir tmp;
  const stdfs::path outside = tmp.path() / "bashrc";
  testing::write_file(outside, "export A=1\n");
  const stdfs::path reg = tmp.path() / "repo" / ".zelk" / "team" / "keys.jsonl";
  // With the parent directories in place, the link itself is the only obstacle to the append.
  stdfs::create_directories(reg.parent_path());
  stdfs::create_symlink(outside, reg);
  auto published = publish_self(reg, key_of(8), {}, 1);
  ASSERT_FALSE(published);
  EXPECT_TRUE(published.error().message.starts_with("append ")) << published.error().message;
  EXPECT_EQ(testing::read_text(outside), "export A=1\n");
}

// The registry against every hostile entry a cloned `.zelk` may carry: a
// registry reached through a link is never read (it would resolve the key),
// nothing is appended outside the repository, nothing hangs, and only an
// append to the sparse file, a regular file of the repository's own, succeeds.
TEST(TeamKeys, HostileRegistryEntriesAreRefusedNotFollowed) {
  const SigningKey key = key_of(9);
  for (zelk_test::Hostile kind : zelk_test::all_hostile()) {
    for (const bool writing : {false, true}) {
      // Each pairing of entry kind and operation gets fresh directories, so one attempt can't
      // affect the next.
      TempDir tmp;
      const stdfs::path root = tmp.path() / "repo";
      const stdfs::path outside = tmp.path() / "outside";
      const stdfs::path reg = root / registry_path();
      zelk_test::plant(kind, root, reg, outside);
      // Where a link leads, a registry that publishes the key.
      TempDir scratch;
      const stdfs::path published = scratch.path() / "keys.jsonl";
      ASSERT_TRUE(publish_self(published, key, {}, 1));
      const std::string text = testing::read_text(published);
      if (kind == zelk_test::Hostile::link_out) {
        testing::write_file(outside / "keys.jsonl", text);
        // Removes the planted link, not its target, so it can be pointed at the registry that
        // lists the key.
        stdfs::remove(reg);
        stdfs::create_symlink(outside / "keys.jsonl", reg);
      }
      if (kind == zelk_test::Hostile::dir_link_out) testing::write_file(outside / "dir" / "keys.jsonl", text);
      if (kind == zelk_test::Hostile::zelk_link_out) testing::write_file(outside / "zelk" / "team" / "keys.jsonl", text);
      // Taken after the bait files are written, so a difference later can only come from the call
      // under test.
      const auto before = zelk_test::snapshot(outside);
      const int code = zelk_test::run_bounded([&] {
        // Uses a key the bait doesn't list. With the listed key, a followed link could report
        // success without writing anything. Either success value, appended or already listed,
        // counts as 0.
        if (writing) return publish_self(reg, key_of(10), {}, 2) ? 0 : 1;
        // Gives 0 if anything at all was read, even an entry that doesn't verify.
        return is_published(reg, key) || !load_all(reg).empty() ? 0 : 1;
      });
      const std::string where =
          std::string(writing ? "publish" : "read") + " against " + zelk_test::hostile_name(kind);
      ASSERT_NE(code, -1) << where << ": hung or crashed";
      EXPECT_EQ(zelk_test::snapshot(outside), before) << where << ": wrote outside the repository";
      EXPECT_EQ(code == 0, writing && kind == zelk_test::Hostile::sparse_2gb) << where;
    }
  }
}

// An identity taken from the environment may hold bytes that are not UTF-8.
// The line stored must be the line signed: the entry verifies when read back,
// for this library and for openssl over the stored fields.
TEST(TeamKeys, IdentityThatIsNotUtf8IsStoredAsSignedAndVerifies) {
  TempDir tmp;
  stdfs::path reg = tmp.path() / "keys.jsonl";
  SigningKey key = key_of(7);
  // Four fields each hold a byte that is invalid where it stands; in the name, \xc3 opens a
  // two-byte sequence that "(" can't finish.
  SelfIdentity who{"dev\xff", "N\xc3(me", "a@b\xfe", "gh\x80", "MCP Agent"};
  ASSERT_EQ(publish_self(reg, key, who, 42), false);

  const std::string text = testing::read_text(reg);
  EXPECT_TRUE(zelk::json::is_valid_utf8(text)) << text;
  auto entry = entry_for(reg, key.key_id());
  ASSERT_TRUE(entry) << "the stored entry does not verify: " << text;
  EXPECT_EQ(entry->human_id, "dev\xef\xbf\xbd");
  // Only the bad byte becomes U+FFFD; the "(" after it is kept.
  EXPECT_EQ(entry->display_name, "N\xef\xbf\xbd(me");
  EXPECT_EQ(resolve(reg, key.key_id()), key.verifying_key());
  // The raw identity differs from the stored one, yet the key still counts as listed.
  EXPECT_EQ(publish_self(reg, key, who, 43), true);  // listed once

  // openssl, given the public key and the signing text of the stored line.
  auto pub = zelk::crypto::base64url_decode_strict(entry->pub_b64);
  auto sig = zelk::crypto::base64_decode(entry->self_sig);
  ASSERT_TRUE(pub && sig);
  // Puts the fixed key header before the raw key. The 12 and 32 bytes make 44, or 60 base64
  // characters, which fit on one PEM line.
  std::string spki = *zelk::crypto::hex_decode("302a300506032b6570032100") + *pub;
  testing::write_file(tmp.path() / "pub.pem",
                      "-----BEGIN PUBLIC KEY-----\n" + zelk::crypto::base64_encode(spki) + "\n-----END PUBLIC KEY-----\n");
  testing::write_file(tmp.path() / "text.bin", entry->signing_text());
  testing::write_file(tmp.path() / "sig.bin", *sig);
  // With -rawin openssl takes the message itself, not a digest, and -sigfile expects raw bytes,
  // which is why the signature was decoded first.
  auto verified = zelk_test::run("openssl", {"pkeyutl", "-verify", "-pubin", "-inkey", (tmp.path() / "pub.pem").string(),
                                             "-rawin", "-in", (tmp.path() / "text.bin").string(), "-sigfile",
                                             (tmp.path() / "sig.bin").string()});
  EXPECT_EQ(verified.exit_code, 0) << verified.out << verified.err;
}

}  // namespace
}  // namespace zelk_attestation::team_keys
