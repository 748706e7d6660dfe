// zelk attest share end to end: the built binary in a real git repository with a temporary HOME.
// The key's publication (once, not blocked by a forged line, failing softly), which blocks are
// counted and copied, the text and JSON summaries and the error exits.

#include <gtest/gtest.h>

#include <algorithm>

#include "zelk/fs.hpp"
#include "zelk/json.hpp"
#include "zelk_repo_test.hpp"
#include "zelk_test/support.hpp"

namespace {

namespace stdfs = std::filesystem;

using zelk_e2e::Ran;

class CliAttestShareE2E : public zelk_e2e::RepoTest {
 protected:
  CliAttestShareE2E() { set_user("Ana Test", "Ana@Example.com"); }

  Ran zelk(const std::vector<std::string>& args) const {
    return RepoTest::zelk(args, {{"ZELK_GITHUB_LOGIN", "  "}, {"ZELK_HUMAN_ID", "ana@acme"}});
  }

  zelk::Json share_json() const {
    const Ran r = zelk({"attest", "share", "--json"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    auto doc = zelk::json::parse(r.out);
    EXPECT_TRUE(doc) << r.out;
    if (!doc) return {};
    EXPECT_EQ(r.out, zelk::json::dump_pretty(*doc) + "\n");
    std::vector<std::string> keys;
    for (const auto& [k, v] : doc->items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"key_id", "key_published", "already_published", "mirrored",
                                              "total_signed_blocks"}));
    return *doc;
  }

  stdfs::path registry() const { return repo.root() / ".zelk" / "team" / "keys.jsonl"; }

  std::vector<zelk::Json> registry_lines() const {
    std::vector<zelk::Json> out;
    auto lines = zelk::fs::read_lines(registry());
    EXPECT_TRUE(lines);
    for (const auto& line : lines.value_or(std::vector<std::string>{})) {
      auto doc = zelk::json::parse(line);
      EXPECT_TRUE(doc) << line;
      if (doc) out.push_back(*doc);
    }
    return out;
  }
};

constexpr std::string_view kNext =
    "\n"
    "  Next: commit + push so your team gets the update. Then anyone\n"
    "  can run `zelk attest verify <id>` and confirm it on their own\n"
    "  machine — no need to take your word for it.\n";

TEST_F(CliAttestShareE2E, PublishesOnceThenReportsTheKeyAsShared) {
  const Ran first = zelk({"attest", "share"});
  ASSERT_EQ(first.status, 0) << first.out << first.err;
  EXPECT_EQ(first.out, std::string("✓ Your teammates can now check your AI work.\n"
                                   "  Shared the key they need to verify it's really yours.\n"
                                   "\n"
                                   "  No sealed records yet — nothing to copy. As soon as the AI\n"
                                   "  makes a change with a \"why\", it gets sealed and travels here.\n") +
                           std::string(kNext));
  auto lines = registry_lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["human_id"], "ana@acme");
  EXPECT_EQ(lines[0]["display_name"], "Ana Test");
  EXPECT_EQ(lines[0]["email"], "ana@example.com");
  EXPECT_FALSE(lines[0].contains("github_login"));  // blank counts as unset
  EXPECT_EQ(lines[0]["agent_id"], "MCP Agent");

  const std::string before = zelk_test::read_text(registry());
  const Ran again = zelk({"attest", "share"});
  ASSERT_EQ(again.status, 0);
  EXPECT_TRUE(again.out.starts_with("✓ Your teammates can already check your AI work.\n"
                                    "  Your verification key was shared earlier — nothing to re-share.\n\n"))
      << again.out;
  const zelk::Json doc = share_json();
  EXPECT_EQ(doc["key_id"], lines[0]["key_id"]);
  EXPECT_EQ(doc["key_published"], false);
  EXPECT_EQ(doc["already_published"], true);
  EXPECT_EQ(doc["mirrored"], 0);
  EXPECT_EQ(doc["total_signed_blocks"], 0);
  EXPECT_EQ(zelk_test::read_text(registry()), before);
}

// Anyone can commit a line that carries this key id: it does not stop the real publication.
TEST_F(CliAttestShareE2E, ALineWithTheKeyIdThatDoesNotVerifyDoesNotCountAsPublished) {
  const std::string key_id = share_json()["key_id"].get<std::string>();
  zelk::Json forged = zelk::Json::object();
  forged["key_id"] = key_id;
  forged["pub_b64"] = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";
  forged["first_seen_unix"] = 1;
  forged["self_sig"] = std::string(86, 'A');
  zelk_test::write_file(registry(), zelk::json::dump(forged) + "\n");

  const zelk::Json doc = share_json();
  EXPECT_EQ(doc["key_published"], true);
  EXPECT_EQ(doc["already_published"], false);
  auto lines = registry_lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1]["key_id"], key_id);
  EXPECT_NE(lines[1]["pub_b64"], forged["pub_b64"]);
  EXPECT_EQ(share_json()["already_published"], true);
}

TEST_F(CliAttestShareE2E, CountsSignedBlocksAndCopiesThoseWithAPlainId) {
  auto block = [](const zelk::Json& id, std::string_view kind, bool signed_block) {
    zelk::Json b = zelk::Json::object();
    b["id"] = id;
    b["kind"] = zelk::Json::object({{"kind", kind}});
    b["provenance"] = zelk::Json::object();
    if (signed_block) b["provenance"]["signature"] = zelk::Json::object({{"sig_b64", nullptr}});
    return zelk::json::dump_pretty(b);
  };
  struct Case {
    std::string file;
    std::string text;
    bool counted;
    std::string copied_as;  // "" when not copied
  };
  const std::vector<Case> cases = {
      {"a1.json", block("a1", "sentinel_event", true), true, "a1.json"},
      {"rot.json", block("rot", "sentinel_event", true), true, "rot.json"},
      {"unsigned.json", block("unsigned", "sentinel_event", false), false, ""},
      {"other.json", block("other", "message", true), false, ""},
      {"escape.json", block("../escape", "sentinel_event", true), true, ""},
      {"numeric.json", block(7, "sentinel_event", true), true, ""},
      {"upper.JSON", block("upper", "sentinel_event", true), false, ""},
      {"broken.json", "{not json", false, ""},
      {"notes.txt", block("notes", "sentinel_event", true), false, ""},
  };
  for (const auto& c : cases) repo.write(".zelk/blocks/" + c.file, c.text);

  const zelk::Json doc = share_json();
  EXPECT_EQ(doc["total_signed_blocks"], 4);
  EXPECT_EQ(doc["mirrored"], 2);
  for (const auto& c : cases) {
    if (!c.copied_as.empty()) {
      EXPECT_EQ(zelk_test::read_text(repo.root() / ".zelk" / "attest" / c.copied_as), c.text) << c.file;
    }
  }
  std::size_t in_attest = 0;
  for (const auto& entry : stdfs::directory_iterator(repo.root() / ".zelk" / "attest")) {
    (void)entry;
    ++in_attest;
  }
  EXPECT_EQ(in_attest, 2u);
  EXPECT_FALSE(stdfs::exists(repo.root() / ".zelk" / "escape.json"));

  const Ran text = zelk({"attest", "share"});
  EXPECT_NE(text.out.find("\n\n  Copied 2 of 4 sealed records into your team's shared folder.\n\n"),
            std::string::npos)
      << text.out;
  std::filesystem::remove(repo.root() / ".zelk" / "blocks" / "rot.json");
  std::filesystem::remove(repo.root() / ".zelk" / "blocks" / "escape.json");
  std::filesystem::remove(repo.root() / ".zelk" / "blocks" / "numeric.json");
  EXPECT_NE(zelk({"attest", "share"}).out.find("  Copied 1 of 1 sealed record into"), std::string::npos);
}

// The copies are committed and pushed: a link planted in the repository must
// never carry a file from elsewhere (a private key, say) into them, nor the
// copies out of the repository.
TEST_F(CliAttestShareE2E, LinksInTheBlockFoldersAreNotFollowed) {
  const stdfs::path secret = repo.outside() / "id_ed25519";
  zelk_test::write_file(secret, "PRIVATE KEY");
  repo.write(".zelk/blocks/a.json", R"({"id":"stolen","kind":{"kind":"sentinel_event"},"provenance":{"signature":{"sig_b64":"x"}}})");
  stdfs::create_symlink(secret, repo.root() / ".zelk" / "blocks" / "stolen.json");
  zelk::Json doc = share_json();
  EXPECT_EQ(doc["total_signed_blocks"], 1);
  EXPECT_EQ(doc["mirrored"], 0);
  EXPECT_FALSE(stdfs::exists(repo.root() / ".zelk" / "attest" / "stolen.json"));

  stdfs::remove(repo.root() / ".zelk" / "blocks" / "stolen.json");
  repo.write(".zelk/blocks/b.json", R"({"id":"b","kind":{"kind":"sentinel_event"},"provenance":{"signature":{"sig_b64":"x"}}})");
  const stdfs::path elsewhere = repo.outside() / "elsewhere";
  stdfs::create_directories(elsewhere);
  stdfs::remove_all(repo.root() / ".zelk" / "attest");
  stdfs::create_directory_symlink(elsewhere, repo.root() / ".zelk" / "attest");
  doc = share_json();
  EXPECT_EQ(doc["mirrored"], 0);
  EXPECT_TRUE(stdfs::is_empty(elsewhere));
}

TEST_F(CliAttestShareE2E, AnUnwritableRegistryIsReportedButBlocksAreStillCopied) {
  repo.write(".zelk/team", "a file where the directory should be");
  repo.write(".zelk/blocks/a1.json", R"({"id":"a1","kind":{"kind":"sentinel_event"},"provenance":{"signature":{"sig_b64":"x"}}})");
  const Ran text = zelk({"attest", "share"});
  ASSERT_EQ(text.status, 0) << text.out << text.err;
  EXPECT_TRUE(text.out.starts_with("⚠ Couldn't share your verification key just now.\n"
                                   "  Your records below were still copied for the team.\n\n"
                                   "  Copied 1 of 1 sealed record into your team's shared folder.\n"))
      << text.out;
  const zelk::Json doc = share_json();
  EXPECT_EQ(doc["key_published"], false);
  EXPECT_EQ(doc["already_published"], false);
  EXPECT_EQ(doc["mirrored"], 1);
}

TEST_F(CliAttestShareE2E, FailuresEndWithACrossOnStandardOutput) {
  // .zelk/blocks that cannot be listed: an error after the key was published.
  repo.write(".zelk/blocks", "not a directory");
  const Ran unlisted = zelk({"attest", "share", "--json"});
  EXPECT_EQ(unlisted.status, 1);
  EXPECT_EQ(unlisted.out, "✗ read .zelk/blocks: Not a directory\n");
  EXPECT_EQ(registry_lines().size(), 1u);

  // A key file that does not hold a key: nothing is written.
  stdfs::remove(registry());
  const stdfs::path key = repo.home() / ".local" / "share" / "zelk" / "signing.key";
  ASSERT_TRUE(stdfs::exists(key));
  zelk_test::write_file(key, "garbage");
  const Ran bad_key = zelk({"attest", "share"});
  EXPECT_EQ(bad_key.status, 1);
  EXPECT_TRUE(bad_key.out.starts_with("✗ load signing key: ")) << bad_key.out;
  EXPECT_FALSE(stdfs::exists(registry()));
}

}  // namespace
