/*
 * Tests the change-note composer at two depths. The table-driven test fills FileChangeNote values
 * by hand and compares the sentence from compose_note word for word, so it needs no repository.
 * The other builds a two-commit git repository and goes through run, which covers the path from a
 * revision to per-file notes, the list of other files and the JSON document.
 */
#include "pr/change_note/change_note.hpp"

#include <gtest/gtest.h>

#include "zelk/json.hpp"
#include "zelk_test/support.hpp"

namespace {

using zelk::change_note::ChangedSymbol;
using zelk::change_note::FileChangeNote;

// The four empty braces stand for signature, start_line, end_line and rationale in declaration
// order, so a field added to ChangedSymbol before them shifts what they fill.
ChangedSymbol sym(std::string id, std::string kind, std::string change) { return {std::move(id), std::move(kind), std::move(change), {}, {}, {}, {}}; }

zelk::impact::FeatureImpact feature(std::string name) {
  zelk::impact::FeatureImpact f;
  f.name = std::move(name);
  return f;
}

TEST(ChangeNote, NotesOfTheWorkedExamples) {
  struct Case {
    std::vector<ChangedSymbol> symbols;
    std::vector<std::string> features;
    std::uint64_t dependents;
    bool leaf;
    std::string note;
  };
  const std::string fn = "function_item";
  // The limits show in the numbers: four functions give three names and "+1 more", five functions
  // drop the names of the whole note, and three features give two names and "+1 more". Mixed
  // changes read "Reworks". With no dependents, a leaf says so, a deletion says "not determined",
  // and a purely added symbol says nothing.
  const Case cases[] = {
      {{sym("parse_config", fn, "modified")}, {}, 3, false, "Updates function parse_config · 3 dependents to re-check"},
      {{sym("parse", fn, "added")}, {}, 0, false, "Adds function parse"},
      {{sym("load", fn, "modified"), sym("save", fn, "modified"), sym("Config", "struct_item", "deleted")},
       {"Login", "Checkout", "Billing"}, 0, false,
       "Reworks 2 functions (load and save) and 1 struct (Config) · affects Login and Checkout, +1 more"},
      {{sym("a", fn, "modified"), sym("b", fn, "modified"), sym("c", fn, "modified"), sym("d", fn, "modified")}, {}, 1, false,
       "Updates 4 functions (a, b, c +1 more) · 1 dependent to re-check"},
      {{sym("a", fn, "modified"), sym("b", fn, "modified"), sym("c", fn, "modified"), sym("d", fn, "modified"),
        sym("e", fn, "modified"), sym("S", "struct_item", "modified"), sym("T", "struct_item", "modified")},
       {}, 0, true, "Updates 5 functions and 2 structs · nothing else calls it"},
      {{sym("x", "weird", "deleted"), sym("y", "weird", "deleted")}, {}, 0, false, "Removes 2 symbols (x and y) · dependents not determined"},
      {{sym("A", "class_definition", "modified"), sym("B", "class", "modified")}, {}, 0, true,
       "Updates 2 classes (A and B) · nothing else calls it"},
  };
  for (const auto& c : cases) {
    FileChangeNote f;
    f.symbols = c.symbols;
    for (const auto& n : c.features) f.features.push_back(feature(n));
    f.dependent_count = c.dependents;
    f.leaf = c.leaf;
    EXPECT_EQ(zelk::change_note::compose_note(f), c.note);
  }
  EXPECT_EQ(zelk::change_note::join_names({"a", "b", "c", "d", "e"}), "a, b, c +2 more");
  EXPECT_EQ(zelk::change_note::join_human({"x", "y", "z"}), "x, y and z");
}

TEST(ChangeNote, ACommitOfARealRepository) {
  zelk_test::GitRepo repo;
  repo.write("lib.py", "def helper():\n    return 1\n\ndef old():\n    return 0\n");
  repo.write("app.py", "from lib import helper\n\ndef main():\n    return helper()\n");
  repo.git({"add", "-A"});
  repo.git({"commit", "-qm", "base"});
  // Against the base commit, helper has a new body, old is gone and fresh is new: three different
  // changes, hence "Reworks 3 functions".
  repo.write("lib.py", "def helper():\n    return 2\n\ndef fresh():\n    return 3\n");
  // This file defines no symbol, so it is expected in other_files and not among the notes.
  repo.write("run.py", "print(1)\n");
  repo.git({"add", "-A"});
  repo.git({"commit", "-qm", "rework lib"});
  auto ctx = zelk::repo::Context::at(repo.root());
  auto report = zelk::change_note::run(ctx, "HEAD");
  ASSERT_TRUE(report) << report.error().message;
  EXPECT_EQ(report->commit_message.substr(0, 10), "rework lib");
  ASSERT_EQ(report->files.size(), 1u) << report->to_json().dump(2);
  EXPECT_EQ(report->files[0].file, "lib.py");
  const std::string& note = report->files[0].note;
  EXPECT_TRUE(note.starts_with("Reworks 3 functions (")) << note;
  // Only the presence of the names is checked, which leaves their order open.
  for (const char* name : {"helper", "old", "fresh"}) EXPECT_NE(note.find(name), std::string::npos) << note;
  EXPECT_EQ(report->other_files, (std::vector<std::string>{"run.py"}));
  auto doc = report->to_json();
  // Pins both ends of the key order, which follows the order of the report's fields.
  EXPECT_EQ(doc.begin().key(), "commit_sha");
  EXPECT_EQ((--doc.end()).key(), "graph_source");
  EXPECT_FALSE(zelk::change_note::run(ctx, "no-such-rev"));
}

}  // namespace
