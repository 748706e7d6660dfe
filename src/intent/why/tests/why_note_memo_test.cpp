// What the memory of notes recalls from each text its file may hold: the
// text its writer leaves is read without the JSON parser, every other text
// through it, and both must recall the same ids.
#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "intent/why/note_memo.hpp"
#include "why_fixture.hpp"
#include "zelk/fs.hpp"

namespace zelk::why {
namespace {

namespace stdfs = std::filesystem;

const std::string kBlobA(40, 'a');
const std::string kBlobB(40, 'b');

std::string entry(const std::string& blob, const std::string& id) {
  return "{\"blob\":\"" + blob + "\",\"id\":\"" + id + "\"}";
}

TEST(WhyNoteMemo, EveryTextRecallsWhatItsJsonHolds) {
  why_test::TempDir dir;
  const std::string workdir = stdfs::canonical(dir.path()).string();
  ASSERT_TRUE(fs::create_directories(dir.path() / ".zelk" / "cache").has_value());
  const stdfs::path file = dir.path() / ".zelk" / "cache" / "why_notes.json";
  std::string many = "{\"notes\":[";
  for (int i = 0; i < 70; ++i) many += (i ? "," : "") + entry(std::string(39, 'c') + char('0' + i % 10), "id" + std::to_string(i));
  many += "," + entry(kBlobB, "past the newest 64") + "]}";
  struct Case {
    const char* name;
    std::string text;
    std::optional<std::string> a, b;  // what kBlobA and kBlobB recall
  };
  const std::vector<Case> cases = {
      {"as written", "{\"notes\":[" + entry(kBlobA, "first") + "," + entry(kBlobB, "second") + "]}", "first", "second"},
      {"the newer of two", "{\"notes\":[" + entry(kBlobA, "newer") + "," + entry(kBlobA, "older") + "]}", "newer", {}},
      {"empty", "{\"notes\":[]}", {}, {}},
      {"laid out", "{ \"notes\": [ {\"blob\": \"" + kBlobA + "\", \"id\": \"spaced\"} ] }\n", "spaced", {}},
      {"members the other way round", "{\"notes\":[{\"id\":\"turned\",\"blob\":\"" + kBlobA + "\"}]}", "turned", {}},
      {"an escape in an id", "{\"notes\":[" + entry(kBlobA, "a\\u0041b") + "]}", "aAb", {}},
      {"another member", "{\"notes\":[{\"blob\":\"" + kBlobA + "\",\"id\":\"x\",\"more\":1}]}", "x", {}},
      {"an entry without its id", "{\"notes\":[{\"blob\":\"" + kBlobA + "\"}," + entry(kBlobB, "kept") + "]}", {}, "kept"},
      {"cut short", "{\"notes\":[" + entry(kBlobA, "first") + "," + entry(kBlobB, "second").substr(0, 30), {}, {}},
      {"text after it", "{\"notes\":[" + entry(kBlobA, "first") + "]}x", {}, {}},
      {"a control character", "{\"notes\":[" + entry(kBlobA, "a\tb") + "]}", {}, {}},
      {"only the newest 64", many, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(fs::write_bytes(file, c.text).has_value());
    EXPECT_EQ(note_memo::recall(workdir, kBlobA), c.a);
    EXPECT_EQ(note_memo::recall(workdir, kBlobB), c.b);
  }
  // What `remember` writes is read back, the newest first.
  stdfs::remove(file);
  note_memo::remember(workdir, kBlobA, "one");
  note_memo::remember(workdir, kBlobB, "two");
  note_memo::remember(workdir, kBlobA, "three");
  EXPECT_EQ(note_memo::recall(workdir, kBlobA), std::optional<std::string>("three"));
  EXPECT_EQ(note_memo::recall(workdir, kBlobB), std::optional<std::string>("two"));
}

// The update begun before the id is known holds the memory: what it read is
// what it writes, a writer that does not wait writes nothing meanwhile, and
// one let go unfinished leaves the memory as it was, with nothing beside it
// but its lock and the spare it is written through.
TEST(WhyNoteMemo, AnUpdateBegunAheadKeepsTheMemoryWhole) {
  why_test::TempDir dir;
  const std::string workdir = stdfs::canonical(dir.path()).string();
  const stdfs::path cache = dir.path() / ".zelk" / "cache";
  ASSERT_TRUE(fs::create_directories(cache).has_value());
  note_memo::remember(workdir, kBlobA, "one");
  {
    note_memo::Remembering begun(workdir, kBlobB);
    note_memo::remember(workdir, kBlobA, "not while it is held", /*wait=*/false);
    EXPECT_EQ(note_memo::recall(workdir, kBlobA), std::optional<std::string>("one"));
    EXPECT_EQ(note_memo::recall(workdir, kBlobB), std::nullopt);
    begun.finish("two");
  }
  EXPECT_EQ(note_memo::recall(workdir, kBlobA), std::optional<std::string>("one"));
  EXPECT_EQ(note_memo::recall(workdir, kBlobB), std::optional<std::string>("two"));
  { note_memo::Remembering unfinished(workdir, kBlobA); }
  EXPECT_EQ(note_memo::recall(workdir, kBlobA), std::optional<std::string>("one"));
  std::vector<std::string> names;
  for (const auto& e : stdfs::directory_iterator(cache)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{".why_notes.json.lock", ".why_notes.json.spare", "why_notes.json"}));
}

}  // namespace
}  // namespace zelk::why
