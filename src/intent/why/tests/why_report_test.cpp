// The why report: relative ages, the wrapping of quoted texts, and the text
// and JSON forms of an answer on a real repository, errors included.

#include <sstream>

#include <gtest/gtest.h>

#include "intent/intent_log/intent_log.hpp"
#include "intent/why/report.hpp"
#include "code/checkpoint/checkpoint.hpp"
#include "why_fixture.hpp"
#include "zelk/fs.hpp"
#include "zelk/json.hpp"

namespace zelk::why {
namespace {

using why_test::GitRepo;
using why_test::TempDir;

TEST(WhyReportAgo, Boundaries) {
  constexpr std::uint64_t now = 1'000'000;
  const struct {
    std::uint64_t age;
    const char* text;
  } cases[] = {{0, "just now"}, {59, "just now"}, {60, "1m ago"}, {3599, "59m ago"}, {3600, "1h ago"},
               {86399, "23h ago"}, {86400, "1d ago"}};
  for (const auto& c : cases) EXPECT_EQ(ago(now - c.age, now), c.text) << c.age;
  EXPECT_EQ(ago(now + 5, now), "just now");  // the future
  EXPECT_EQ(ago(0, now), "just now");        // unknown
}

TEST(WhyReportWrap, WidthWordsBlankLinesAndCharacters) {
  const std::string indent = "\n           ";
  const std::string w62(62, 'a');
  const std::string sixty_two = std::string(30, 'x') + " " + std::string(31, 'y');  // 62 characters
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {sixty_two, sixty_two},
      {sixty_two + "z", std::string(30, 'x') + indent + std::string(31, 'y') + "z"},  // 63: wraps before the last word
      {"short " + w62 + "b", "short" + indent + w62 + "b"},  // an overlong word stands alone, unsplit
      {"one\n\ntwo", "one" + indent + indent + "two"},         // the blank line stays
      {"a  \t b\r\nc", "a b" + indent + "c"},
  };
  for (const auto& c : cases) EXPECT_EQ(wrap(c.in), c.out) << c.in;
  // Sixty-two two-byte characters fit on one line; sixty-three do not.
  std::string e62;
  for (int i = 0; i < 31; ++i) e62 += "é";
  e62 += " ";
  for (int i = 0; i < 30; ++i) e62 += "é";
  EXPECT_EQ(wrap(e62), e62);
  EXPECT_NE(wrap(e62 + "é").find('\n'), std::string::npos);
}

struct Printed {
  int status;
  std::string out, err;
};

Printed print(const GitRepo& repo, std::string_view target, bool json) {
  std::ostringstream out, err;
  repo::Context ctx = repo::Context::at(repo.root());
  ctx.clock = [] { return std::chrono::system_clock::time_point(std::chrono::seconds(1'700'007'200)); };
  int status = run(ctx, target, json, history::no_histories(), {out, err, false, false});
  return {status, out.str(), err.str()};
}

class WhyReportRepo : public ::testing::Test {
 protected:
  WhyReportRepo() {
    repo.write("src/lib.rs", "fn parse() {}\n");
    repo.commit("start", 1'699'990'000);
    repo.write("src/lib.rs", "fn parse() {}\nfn emit() {}\n");
    for (const char* f : {"a.md", "b.md", "c.md", "d.md"}) repo.write(f, "x\n");
    sha = repo.commit("teach the parser commas", 1'700'000'000);
    EXPECT_TRUE(intent_log::append(repo.root(), Json{{"timestamp", 1'699'999'990},
                                                     {"agent_id", "claude"},
                                                     {"intent", "commas separate fields in the header"},
                                                     {"intent_type", "BugFix"},
                                                     {"signed_block_id", "blk-1"},
                                                     {"file", "src/lib.rs"}})
                    .has_value());
  }
  GitRepo repo;
  std::string sha;
};

TEST_F(WhyReportRepo, TextReportOfALine) {
  Printed p = print(repo, "src/lib.rs:2", false);
  EXPECT_EQ(p.status, 0);
  EXPECT_EQ(p.err, "");
  const std::string expected =
      "\nsrc/lib.rs:2\n\n"
      "  Landed   " + sha.substr(0, 7) + "  2h ago  ·  Ada Lovelace\n"
      "           teach the parser commas\n"
      "           with a.md, b.md, c.md and 1 more\n\n"
      "  Asked    — no prompt found for this change\n"
      "           run `zelk import` to read your agent's past sessions\n\n"
      "  Intent   \"commas separate fields in the header\"\n"
      "           claude · BugFix · signed · names this file\n\n";
  EXPECT_EQ(p.out, expected);
}

// The text report reads a checkpoint note in the store's own form for its
// identifier alone; every other note is read whole. Either way the report
// shows what the whole note says, and the JSON report holds the whole note.
TEST_F(WhyReportRepo, TheCheckpointOfTheNoteAsTheWholeNoteShowsIt) {
  checkpoint::CheckpointData cp;
  cp.id = "cp-stored";
  cp.agent_id = "claude";
  cp.intent = "commas \"id\": \"not-this\"";
  cp.timestamp = 1'700'000'000'000ULL;
  models::AstNode node;
  node.node_id = "node1_0123456789abcdef";
  node.kind = "function_item";
  node.identifier = "id";
  node.content_hash = "ast1_0123456789abcdef";
  node.signature = "fn id() -> \"checkpoint_id\"";
  cp.ast_nodes.push_back(node);
  auto stored = checkpoint::to_pretty_text(cp);
  ASSERT_TRUE(stored);
  const struct {
    std::string note;
    std::optional<std::string> shown;
  } cases[] = {
      {*stored, "cp-stored"},
      {*stored + "\n", "cp-stored"},       // not the store's exact form, still JSON
      {*stored + " junk", std::nullopt},  // neither
      {R"({"checkpoint_id":"first","id":"second"})", "first"},
      {R"({"id":"a","id":"b"})", "b"},
      {R"({"id":7})", std::nullopt},
      {"not json {", std::nullopt},
  };
  for (const auto& c : cases) {
    // The blob as it stands: `git notes add -m` would tidy its white space.
    ASSERT_TRUE(fs::write_bytes(repo.root() / ".git" / "note.txt", c.note).has_value());
    const std::string blob = repo.git({"hash-object", "-w", ".git/note.txt"});
    repo.git({"notes", "--ref=zelk", "add", "-f", "-C", blob, sha});

    const Printed text = print(repo, "src/lib.rs:2", false);
    EXPECT_EQ(text.status, 0);
    const std::size_t at = text.out.find("  Checkpoint ");
    if (c.shown) {
      EXPECT_NE(text.out.find("  Checkpoint " + *c.shown + "\n"), std::string::npos) << c.note << "\n" << text.out;
    } else {
      EXPECT_EQ(at, std::string::npos) << c.note << "\n" << text.out;
    }

    const Printed js = print(repo, "src/lib.rs:2", true);
    auto doc = json::parse(js.out);
    ASSERT_TRUE(doc) << js.out;
    auto whole = json::parse(c.note);
    if (whole) {
      EXPECT_EQ((*doc)["checkpoint"], *whole) << c.note;
    } else {
      EXPECT_FALSE(doc->contains("checkpoint")) << c.note;
    }
  }
}

TEST_F(WhyReportRepo, JsonOfAPathAndOfAnError) {
  Printed p = print(repo, "src/lib.rs", true);
  ASSERT_EQ(p.status, 0);
  auto doc = json::parse(p.out);
  ASSERT_TRUE(doc) << p.out;
  std::vector<std::string> keys;
  for (const auto& [k, v] : doc->items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"path", "line", "uncommitted", "commit", "intent"}));
  EXPECT_TRUE((*doc)["line"].is_null());
  EXPECT_EQ((*doc)["commit"]["sha"], sha);
  EXPECT_EQ((*doc)["commit"]["also_changed"].size(), 4u);
  EXPECT_EQ((*doc)["intent"]["basis"], "names this file");
  EXPECT_FALSE(doc->contains("former_paths"));  // no renames: absent, not empty

  Printed bad = print(repo, "missing.rs:1", true);
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.out, "{\"error\":\"no commit has touched missing.rs — is the path right, and is it tracked?\"}\n");
  Printed bad_text = print(repo, "missing.rs:1", false);
  EXPECT_EQ(bad_text.status, 1);
  EXPECT_EQ(bad_text.out, "");
  EXPECT_EQ(bad_text.err, "✗ no commit has touched missing.rs — is the path right, and is it tracked?\n");
}

TEST_F(WhyReportRepo, UncommittedLine) {
  repo.write("src/lib.rs", "fn parse() {}\nfn changed_here() {}\n");
  Printed p = print(repo, "src/lib.rs:2", false);
  EXPECT_EQ(p.status, 0);
  EXPECT_EQ(p.out,
            "\nsrc/lib.rs:2\n\n"
            "  This line is not committed yet — it only exists in your working tree.\n"
            "  Commit it and ask again, or ask about a line that has landed.\n\n");
  Printed j = print(repo, "src/lib.rs:2", true);
  auto doc = json::parse(j.out);
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->size(), 3u);
  EXPECT_EQ((*doc)["uncommitted"], true);
}

// With the repository's `.zelk` folder, the checkpoint of a note read once is
// remembered by the note's blob. Asked again the report is the same; a note
// rewritten is another blob and is read anew, whatever was remembered; a
// damaged memory remembers nothing.
TEST_F(WhyReportRepo, ACheckpointIsRememberedByItsNoteNotByItsCommit) {
  ASSERT_TRUE(fs::create_directories(repo.root() / ".zelk").has_value());
  ASSERT_TRUE(fs::write_bytes(repo.root() / ".git" / "info" / "exclude", ".zelk/\n").has_value());
  const auto memory = repo.root() / ".zelk" / "cache" / "why_notes.json";
  auto stored = [](const std::string& id) {
    checkpoint::CheckpointData cp;
    cp.id = id;
    cp.agent_id = "claude";
    cp.timestamp = 1'700'000'000'000ULL;
    return checkpoint::to_pretty_text(cp).value_or("");
  };
  auto shown = [&]() -> std::optional<std::string> {
    const Printed text = print(repo, "src/lib.rs:2", false);
    const std::size_t at = text.out.find("  Checkpoint ");
    if (at == std::string::npos) return std::nullopt;
    const std::size_t from = at + std::string_view("  Checkpoint ").size();
    return text.out.substr(from, text.out.find('\n', from) - from);
  };
  struct Step {
    std::string what;
    std::optional<std::string> note;    // the note written before asking
    std::optional<std::string> memory;  // the memory's bytes written before asking
    std::optional<std::string> shown;
  };
  const std::vector<Step> steps = {
      {"first read", stored("cp-one"), std::nullopt, "cp-one"},
      {"asked again", std::nullopt, std::nullopt, "cp-one"},
      {"the note rewritten", stored("cp-two"), std::nullopt, "cp-two"},
      {"rewritten as no checkpoint", std::string("not json {"), std::nullopt, std::nullopt},
      {"back to the first note", stored("cp-one"), std::nullopt, "cp-one"},
      {"the memory damaged", std::nullopt, std::string("not json"), "cp-one"},
      {"the memory of another kind", std::nullopt, std::string(R"({"notes":[{"blob":7,"id":"x"}]})"), "cp-one"},
  };
  for (const Step& step : steps) {
    if (step.note) {
      ASSERT_FALSE(step.note->empty());
      ASSERT_TRUE(fs::write_bytes(repo.root() / ".git" / "note.txt", *step.note).has_value());
      const std::string blob = repo.git({"hash-object", "-w", ".git/note.txt"});
      repo.git({"notes", "--ref=zelk", "add", "-f", "-C", blob, sha});
    }
    if (step.memory) {
      ASSERT_TRUE(fs::write_bytes(memory, *step.memory).has_value());
    }
    EXPECT_EQ(shown(), step.shown) << step.what;
    // The JSON report holds the whole note, never only what was remembered.
    auto doc = json::parse(print(repo, "src/lib.rs:2", true).out);
    ASSERT_TRUE(doc) << step.what;
    if (step.shown) {
      EXPECT_EQ((*doc)["checkpoint"]["agent_id"], "claude") << step.what;
    }
  }
  EXPECT_TRUE(std::filesystem::exists(memory));
}

// The writer of a note tells the memory its blob and checkpoint id. Every
// report after that is the one the note read anew gives: for the note told
// of, for a note rewritten since (by hand, or united with a peer's), and
// where what was told cannot be the answer to any note.
TEST_F(WhyReportRepo, ANoteToldOfByItsWriterAnswersAsTheNoteReadAnew) {
  ASSERT_TRUE(fs::create_directories(repo.root() / ".zelk").has_value());
  ASSERT_TRUE(fs::write_bytes(repo.root() / ".git" / "info" / "exclude", ".zelk/\n").has_value());
  const auto memory = repo.root() / ".zelk" / "cache" / "why_notes.json";
  auto stored = [](const std::string& id, const std::string& agent) {
    checkpoint::CheckpointData cp;
    cp.id = id;
    cp.agent_id = agent;
    cp.timestamp = 1'700'000'000'000ULL;
    return checkpoint::to_pretty_text(cp).value_or("");
  };
  auto attach = [&](const std::string& text) {
    EXPECT_TRUE(fs::write_bytes(repo.root() / ".git" / "note.txt", text).has_value());
    const std::string blob = repo.git({"hash-object", "-w", ".git/note.txt"});
    repo.git({"notes", "--ref=zelk", "add", "-f", "-C", blob, sha});
    return blob;
  };
  auto read_anew = [&](bool json) {
    std::filesystem::remove(memory);
    Printed p = print(repo, "src/lib.rs:2", json);
    std::filesystem::remove(memory);
    return p;
  };
  struct Case {
    std::string what;
    std::string told_note;  // the note its writer attached and told of
    std::optional<std::string> told_blob;  // what was told as its blob, when not its own
    std::string told_id;
    std::optional<std::string> rewritten;  // the note as it stands when asked
    bool remembered;                       // whether the memory holds what was told
  };
  const std::string a = stored("cp-told", "claude");
  const std::vector<Case> cases = {
      {"the note told of", a, std::nullopt, "cp-told", std::nullopt, true},
      {"rewritten with another checkpoint", a, std::nullopt, "cp-told", stored("cp-edited", "claude"), true},
      {"rewritten as the same checkpoint by another agent", a, std::nullopt, "cp-told", stored("cp-told", "codex"),
       true},
      {"rewritten as no checkpoint", a, std::nullopt, "cp-told", std::string(R"({"note":"by hand"})"), true},
      {"rewritten as no JSON", a, std::nullopt, "cp-told", std::string("edited {"), true},
      {"told a blob in capitals", a, std::string(40, 'A'), "cp-told", std::nullopt, false},
      {"told a short blob", a, std::string("abc123"), "cp-told", std::nullopt, false},
      {"told an empty id", a, std::nullopt, "", std::nullopt, false},
  };
  for (const Case& c : cases) {
    const std::string blob = attach(c.told_note);
    std::filesystem::remove(memory);
    remember_checkpoint_note(repo.root(), c.told_blob.value_or(blob), c.told_id);
    auto entries = json::parse(fs::read_file(memory).value_or("{}"));
    ASSERT_TRUE(entries) << c.what;
    const bool held = entries->contains("notes") && (*entries)["notes"].size() == 1 &&
                      (*entries)["notes"][0] == Json{{"blob", c.told_blob.value_or(blob)}, {"id", c.told_id}};
    EXPECT_EQ(held, c.remembered) << c.what;
    if (c.rewritten) attach(*c.rewritten);
    const std::string memory_told = fs::read_file(memory).value_or("");
    // Asked with what was told in memory, and then with nothing remembered.
    const Printed text = print(repo, "src/lib.rs:2", false);
    ASSERT_TRUE(fs::write_bytes(memory, memory_told).has_value());
    const Printed json_form = print(repo, "src/lib.rs:2", true);
    EXPECT_EQ(text.out, read_anew(false).out) << c.what;
    EXPECT_EQ(json_form.out, read_anew(true).out) << c.what;
    if (!c.rewritten) {
      EXPECT_NE(text.out.find("  Checkpoint cp-told"), std::string::npos) << c.what << text.out;
    }
  }
}

// Without the checkout's `.zelk` folder nothing is kept, and nothing is made.
TEST(WhyReportNoteTold, OutsideAZelkCheckoutNothingIsKept) {
  TempDir dir;
  for (const auto& at : {dir.path(), dir.path() / "no" / "such" / "checkout"}) {
    remember_checkpoint_note(at, std::string(40, 'a'), "cp-told");
  }
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

// A memory another process is writing is left to it: the writer of a note
// neither waits for it nor writes beside it.
TEST_F(WhyReportRepo, ANoteToldOfWhileTheMemoryIsBeingWrittenIsNotKept) {
  ASSERT_TRUE(fs::create_directories(repo.root() / ".zelk" / "cache").has_value());
  const auto memory = repo.root() / ".zelk" / "cache" / "why_notes.json";
  {
    auto busy = fs::FileLock::acquire(fs::side_lock_file(memory));
    ASSERT_TRUE(busy.has_value());
    remember_checkpoint_note(repo.root(), std::string(40, 'a'), "cp-told");
    EXPECT_FALSE(std::filesystem::exists(memory));
  }
  remember_checkpoint_note(repo.root(), std::string(40, 'a'), "cp-told");
  EXPECT_TRUE(std::filesystem::exists(memory));
}

}  // namespace
}  // namespace zelk::why
