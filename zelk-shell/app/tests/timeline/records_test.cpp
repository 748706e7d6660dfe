// The change set and intent row records: what reads, what fails, and the
// JSON they are written back as.

#include <gtest/gtest.h>

#include "cmd_intents/changeset.hpp"
#include "cmd_intents/rows.hpp"

namespace zelk_shell::intents {
namespace {

using zelk::Json;

// Short JSON texts go through the readers for files, changesets and rows, and the results are
// compared with the exact string each record is written back as, so key order and the choice
// between a null and a left-out key are part of the check. The first two tests use small helpers
// that parse and read in one step; they dereference the parse result, so their input must be valid
// JSON. Broken lines are covered by the row test, which takes raw log text and expects bad rows to
// be skipped.
zelk::Result<ChangesetFile> file_of(std::string_view text) { return read_file(*zelk::json::parse_node(text)); }
zelk::Result<Changeset> changeset_of(std::string_view text) { return read_changeset(*zelk::json::parse_node(text)); }

TEST(ChangesetRecords, FilesReadByTheirRulesAndWriteBackTheirOwnKeys) {
  struct Case {
    std::string in;
    std::string out;  // the written form, or the start of the failure
    bool ok;
  };
  // A file may also be an array, read by position: path, status, additions, deletions, symbols,
  // commit, base, remote_only. Path alone is required and a ninth element is refused. On writing,
  // null counts are kept, but empty symbols, a null commit or base and a false `remote_only` are
  // left out, and unknown keys such as `note` are lost.
  const std::vector<Case> cases = {
      {R"({"path":"a"})", R"({"path":"a","status":"","additions":null,"deletions":null})", true},
      {R"({"path":"a","status":"M","additions":3,"deletions":0,"remote_only":false,"symbols":[],"note":"x"})",
       R"({"path":"a","status":"M","additions":3,"deletions":0})", true},
      {R"({"path":"a","commit":"c","base":null,"remote_only":true,"symbols":[{"identifier":"f"}]})",
       R"({"path":"a","status":"","additions":null,"deletions":null,"symbols":[{"identifier":"f","kind":"","change":""}],"commit":"c","remote_only":true})",
       true},
      {R"(["a"])", R"({"path":"a","status":"","additions":null,"deletions":null})", true},
      {R"(["a","D",1,2,[["s","fn","added"]],null,"b",true])",
       R"({"path":"a","status":"D","additions":1,"deletions":2,"symbols":[{"identifier":"s","kind":"fn","change":"added"}],"base":"b","remote_only":true})",
       true},
      {R"({"status":"M"})", "missing field `path`", false},
      {R"({"path":"a","path":"b"})", "duplicate field `path`", false},
      {R"({"path":"a","symbols":null})", "invalid type: null", false},
      {R"({"path":"a","additions":-1})", "invalid value: integer `-1`", false},
      {R"({"path":"a","deletions":1.5})", "invalid type: floating point `1.5`", false},
      {R"({"path":"a","remote_only":null})", "invalid type: null", false},
      {R"({"path":"a","symbols":[{"kind":"fn"}]})", "missing field `identifier`", false},
      {R"([])", "invalid length 0", false},
      {R"(["a","M",1,2,[],null,null,false,"extra"])", "invalid length 9", false},
  };
  for (const Case& c : cases) {
    auto f = file_of(c.in);
    ASSERT_EQ(f.has_value(), c.ok) << c.in << (f ? "" : " " + f.error().message);
    if (c.ok) EXPECT_EQ(to_json(*f).dump(), c.out) << c.in;
    else EXPECT_TRUE(f.error().message.starts_with(c.out)) << c.in << ": " << f.error().message;
  }
}

TEST(ChangesetRecords, ChangesetsReadObjectsAndArrays) {
  // Every changeset field is optional, so an empty object and an empty array read alike, whereas
  // an empty array fails as a file.
  EXPECT_EQ(to_json(*changeset_of("{}")).dump(), R"({"files":[],"block_id":null,"source":null,"captured_at":null})");
  EXPECT_EQ(to_json(*changeset_of("[]")).dump(), R"({"files":[],"block_id":null,"source":null,"captured_at":null})");
  // Positions are files, block_id, source, captured_at, and the nested file uses its own array
  // form.
  EXPECT_EQ(to_json(*changeset_of(R"([[["a"]],"b","s",7])")).dump(),
            R"({"files":[{"path":"a","status":"","additions":null,"deletions":null}],"block_id":"b","source":"s","captured_at":7})");
  // One bad file fails the whole change set.
  EXPECT_FALSE(changeset_of(R"({"files":[{"path":"a"},{"x":1}]})"));
  // A missing list means no files, but an explicit null is an error.
  EXPECT_FALSE(changeset_of(R"({"files":null})"));
  EXPECT_FALSE(changeset_of(R"({"captured_at":-3})"));
}

TEST(IntentRows, RowsNeedTimestampAndIntentAndWriteAllSeventeenKeys) {
  auto rows = rows_of_text(
      "{\"timestamp\":5,\"intent\":\"a\"}\n"
      "   \n"
      "{\"intent\":\"no time\"}\n"
      "{\"timestamp\":6}\n"
      "{\"timestamp\":-1,\"intent\":\"negative\"}\n"
      "{\"timestamp\":7,\"intent\":\"dup\",\"intent\":\"dup\"}\n"
      "{\"timestamp\":8,\"intent\":\"bad cs\",\"changeset\":{\"files\":[{}]}}\n"
      "{\"timestamp\":9,\"intent\":\"b\",\"agent_id\":\"x\",\"changeset\":null,\"tool\":\"Edit\",\"other\":[1]}\n"
      "[1,2]\n"
      "{\"timestamp\":10,\"intent\":\"torn");
  // Only the rows at 5 and 9 survive. A duplicate key or a bad file inside the changeset costs the
  // whole row, while a null changeset and the unknown key `other` do not. Each bad line is skipped
  // on its own, so the row at 9 is read although bad lines precede it.
  ASSERT_EQ(rows.size(), 2u);
  // A missing agent becomes an empty string; the other absent fields are written as null.
  EXPECT_EQ(to_json(rows[0]).dump(),
            R"({"timestamp":5,"agent_id":"","intent":"a","intent_type":null,"signed_block_id":null,"key_id":null,"changeset":null,"claude_session_id":null,"session_id":null,"source":null,"tool":null,"change":null,"developer":null,"developer_email":null,"developer_handle":null,"branch":null,"worktree":null})");
  EXPECT_EQ(rows[1].tool, "Edit");
  EXPECT_EQ(rows[1].agent_id, "x");
}

TEST(IntentRows, KeysForDeduplicationAndForTheCloudJoin) {
  IntentRow signed_row;
  signed_row.timestamp = 1;
  signed_row.agent_id = "a";
  signed_row.intent = "t";
  signed_row.signed_block_id = "B";
  EXPECT_EQ(dedup_key(signed_row), "blk:B");
  // An empty block id counts as unsigned, so the key falls back to timestamp, agent and text.
  signed_row.signed_block_id = "";
  EXPECT_EQ(dedup_key(signed_row), "1|a|t");
  // The accented letter is character 80 but takes bytes 80 and 81. The key must contain it whole
  // and drop `tail`, which shows that the cut counts characters, not bytes.
  const std::string long_text = std::string(79, 'x') + "\u00e9" + "tail";
  IntentRow long_row;
  long_row.timestamp = 2;
  long_row.agent_id = "b";
  long_row.intent = long_text;
  EXPECT_EQ(dedup_key(long_row),
            "2|b|" + std::string(79, 'x') + "\u00e9");
  // Case and whitespace are evened out: the ends are trimmed and each inner run, line breaks
  // included, becomes one space.
  EXPECT_EQ(intent_text_key("  Fix\t the \n\n BUG  "), "fix the bug");
  EXPECT_EQ(intent_text_key(std::string(85, 'A')), std::string(80, 'a'));
  // Lowercasing reaches beyond ASCII.
  EXPECT_EQ(intent_text_key("\u00c9T\u00c9"), "\u00e9t\u00e9");
}

}  // namespace
}  // namespace zelk_shell::intents
