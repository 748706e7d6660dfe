/*
 * Checks the text form of a trace note entry in memory, with no repository or cache folder. One
 * digest, full of tabs, line feeds and backslashes, is written with digest_text and read back with
 * checkpoint_from_digest. The first test compares each read with checkpoint_of_name, which filters
 * the digest directly, and with hand-written hashes. The second damages the same text in one way
 * at a time and expects nullopt.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "code/trace_symbol/note_cache.hpp"

namespace zelk::trace_symbol {
namespace {

const std::string kBlob = "0123456789abcdef0123456789abcdef01234567";

// Names and texts that the entry's own layout could mistake: its separators,
// its escape character, an escape spelled out, texts other fields hold.
NoteDigest tricky_digest() {
  NoteDigest d;
  d.id = "price";
  d.agent_id = "al\tice";
  d.intent = "two\nlines \\n and a \\";
  d.timestamp = 1'700'000'000'123ULL;
  // The second test relies on there being eleven nodes: its 10, 12 and 011 counts are chosen
  // around that number.
  d.nodes = {
      {"price", std::string("shop.py"), "ast1_a"},
      {"a\tb", std::string("tab\tfile.py"), "ast1_b"},
      {"a", std::string("b"), "ast1_c"},
      {"line\nbreak", std::nullopt, "ast1_d"},
      {"back\\slash", std::string(""), "ast1_e"},
      {"\\t", std::string("x.py"), "ast1_f"},
      {"\t", std::string("y.py"), "ast1_g"},
      {"\"quoted\" ünï", std::string("q.py"), "ast1_h"},
      {"", std::string("empty.py"), "ast1_i"},
      {"price", std::nullopt, "ast1_j"},
      {"price_total", std::string("shop.py"), "ast1_k"},
  };
  return d;
}

TEST(TraceNoteCache, EntriesGiveExactlyTheNodesOfTheName) {
  const NoteDigest d = tricky_digest();
  const std::string text = digest_text(kBlob, d);
  struct Case {
    std::string name;
    std::vector<std::string> hashes;
  };
  // "a" must not find "a\tb": the latter is stored with its tab escaped, so no real tab follows
  // its "a".
  const std::vector<Case> cases = {
      {"price", {"ast1_a", "ast1_j"}},
      {"a\tb", {"ast1_b"}},
      {"a", {"ast1_c"}},
      {"b", {}},
      {"line\nbreak", {"ast1_d"}},
      {"line", {}},
      {"back\\slash", {"ast1_e"}},
      {"\\t", {"ast1_f"}},
      {"\t", {"ast1_g"}},
      {"\"quoted\" ünï", {"ast1_h"}},
      {"", {"ast1_i"}},
      {"pric", {}},
      {"al\tice", {}},
      {"shop.py", {}},
      {"ast1_a", {}},
  };
  for (const auto& c : cases) {
    auto cp = checkpoint_from_digest(text, kBlob, c.name);
    ASSERT_TRUE(cp) << c.name;
    // The digest is passed by value, so moving nodes out of the copy leaves `d` whole for the next
    // case.
    EXPECT_EQ(*cp, checkpoint_of_name(d, c.name)) << c.name;
    std::vector<std::string> hashes;
    for (const auto& n : cp->ast_nodes) hashes.push_back(n.content_hash);
    EXPECT_EQ(hashes, c.hashes) << c.name;
  }
  auto price = checkpoint_from_digest(text, kBlob, "price");
  ASSERT_TRUE(price);
  EXPECT_EQ(price->id, "price");
  EXPECT_EQ(price->agent_id, "al\tice");
  EXPECT_EQ(price->intent, "two\nlines \\n and a \\");
  EXPECT_EQ(price->timestamp, 1'700'000'000'123ULL);
  ASSERT_EQ(price->ast_nodes.size(), 2u);
  EXPECT_EQ(price->ast_nodes[0].file_path, std::optional<std::string>("shop.py"));
  EXPECT_EQ(price->ast_nodes[1].file_path, std::nullopt);
  // An empty path is stored as "+" and a missing one as "-", so the two must read back
  // differently.
  auto empty_file = checkpoint_from_digest(text, kBlob, "back\\slash");
  ASSERT_TRUE(empty_file);
  EXPECT_EQ(empty_file->ast_nodes.at(0).file_path, std::optional<std::string>(""));

  // A note without named nodes.
  NoteDigest bare{"id1", "", "", 0, {}};
  auto none = checkpoint_from_digest(digest_text(kBlob, bare), kBlob, "");
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, checkpoint_of_name(bare, ""));
}

TEST(TraceNoteCache, AnEntryThatIsNotWholeGivesNothing) {
  const std::string text = digest_text(kBlob, tricky_digest());
  // Changes the first occurrence only, and fails the test if there is none, since the text would
  // then still be a whole entry.
  auto replaced = [&](std::string_view from, std::string_view to) {
    std::string out = text;
    const std::size_t at = out.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) out.replace(at, from.size(), to);
    return out;
  };
  // The node count is outside the checksum; a changed one is still refused.
  const std::string count = "\t" + std::to_string(tricky_digest().nodes.size()) + "\t";
  std::string flipped = text;
  // Turns the first "ast1_a" into "ast1_b": length and line count stay the same, so only the
  // checksum can tell.
  flipped[flipped.find("ast1_a") + 5] = 'b';
  const std::vector<std::pair<std::string, std::string>> damaged = {
      {"empty", ""},
      {"magic only", "zelk trace notes 1\n"},
      {"other version", replaced("notes 1\n", "notes 2\n")},
      {"cut short by a byte", text.substr(0, text.size() - 1)},
      {"cut short by a line", text.substr(0, text.rfind('\n', text.size() - 2) + 1)},
      {"a byte changed", flipped},
      {"another blob's", replaced(kBlob, "1123456789abcdef0123456789abcdef01234567")},
      {"a node more counted", replaced(count, "\t12\t")},
      {"a node fewer counted", replaced(count, "\t10\t")},
      {"count with a leading zero", replaced(count, "\t011\t")},
      {"a line more", text + "x\t-\tast1_z\n"},
  };
  // No node is called "nothing"; a whole entry would give a checkpoint without nodes for it, so
  // nullopt shows that the entry itself was refused.
  for (const auto& [what, t] : damaged)
    for (const char* name : {"price", "nothing"}) EXPECT_FALSE(checkpoint_from_digest(t, kBlob, name)) << what;
}

}  // namespace
}  // namespace zelk::trace_symbol
