// Seeded files of many functions in every language, changed at random on two
// sides and merged both by the engine and by `git merge-file` on the whole
// texts. Wherever git's own merge is clean the engine must give the same text;
// wherever one function was changed differently on both sides the engine must
// never answer clean.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <random>
#include <string>
#include <vector>

#include "work/merge_engine/merge_engine.hpp"

namespace zelk::merge_engine {
namespace {

struct Lang {
  const char* ext;
  const char* header;
  const char* separator;
  // name, two values
  std::string (*render)(const std::string&, int, int);
};

const Lang kLangs[] = {
    {"py", "import os\n\n\n", "\n\n",
     [](const std::string& n, int a, int b) {
       return fmt::format("def {}():\n    a = {}\n    b = {}\n    return a + b\n", n, a, b);
     }},
    {"rs", "use std::fmt;\n\n", "\n",
     [](const std::string& n, int a, int b) {
       return fmt::format("fn {}() -> i32 {{\n    let a = {};\n    let b = {};\n    a + b\n}}\n", n, a, b);
     }},
    {"ts", "import x from 'y';\n\n", "\n",
     [](const std::string& n, int a, int b) {
       return fmt::format("function {}(): number {{\n  const a = {};\n  const b = {};\n  return a + b;\n}}\n", n, a, b);
     }},
    {"tsx", "", "\n",
     [](const std::string& n, int a, int b) {
       return fmt::format("export function {}() {{\n  const a = {};\n  return <div a={{a}} b={{{}}} />;\n}}\n", n, a, b);
     }},
    {"go", "package p\n\n", "\n",
     [](const std::string& n, int a, int b) {
       return fmt::format("func {}() int {{\n\ta := {}\n\tb := {}\n\treturn a + b\n}}\n", n, a, b);
     }},
};

struct Fn {
  std::string name;
  int a = 0, b = 0;
};

std::string render(const Lang& l, const std::vector<Fn>& fns) {
  std::string out = l.header;
  for (std::size_t i = 0; i < fns.size(); ++i) {
    if (i) out += l.separator;
    out += l.render(fns[i].name, fns[i].a, fns[i].b);
  }
  return out;
}

// One side's changes; `touched` notes what each function became (for the
// "changed differently on both sides" check).
std::vector<Fn> mutate(std::vector<Fn> fns, std::mt19937& rng, int side, std::map<std::string, std::string>& touched) {
  std::uniform_int_distribution<int> op(0, 9);
  std::vector<Fn> out;
  for (Fn f : fns) {
    const int o = op(rng);
    if (o == 0) {
      touched[f.name] = "deleted";
      continue;  // deleted
    }
    if (o == 1) {
      f.a = 1000 * side + static_cast<int>(rng() % 100);
      touched[f.name] = fmt::format("a{}", f.a);
    } else if (o == 2) {
      f.b = 1000 * side + static_cast<int>(rng() % 100);
      touched[f.name] = fmt::format("b{}", f.b);
    }
    out.push_back(f);
  }
  if (op(rng) < 3) out.push_back({fmt::format("added_{}_{}", side, rng() % 3), side, side});
  return out;
}

TEST(GeneratedMerge, EngineAgreesWithGitWhereGitIsCleanAndNeverHidesADoubleChange) {
  const LineMergeTools tools;
  std::size_t clean_by_git = 0, double_changed = 0;
  for (unsigned seed = 1; seed <= 150; ++seed) {
    std::mt19937 rng(seed);
    const Lang& lang = kLangs[seed % std::size(kLangs)];
    std::vector<Fn> base;
    const int n = 3 + static_cast<int>(rng() % 8);
    for (int i = 0; i < n; ++i) base.push_back({fmt::format("f{}", i), i, 2 * i});
    std::map<std::string, std::string> t_ours, t_theirs;
    const auto ours = mutate(base, rng, 1, t_ours);
    const auto theirs = mutate(base, rng, 2, t_theirs);
    const std::string b = render(lang, base), o = render(lang, ours), t = render(lang, theirs);
    SCOPED_TRACE(fmt::format("seed {} ({})\n--- base\n{}--- ours\n{}--- theirs\n{}", seed, lang.ext, b, o, t));
    auto git = merge_file_strings(o, b, t, 7, tools);
    ASSERT_TRUE(git) << git.error().message;
    auto ours_merge = semantic_merge_3way(b, o, t, lang.ext, 7, tools);
    ASSERT_FALSE(std::holds_alternative<Failed>(ours_merge)) << std::get<Failed>(ours_merge).reason;
    if (git->conflicts == 0) {
      ++clean_by_git;
      ASSERT_TRUE(std::holds_alternative<Clean>(ours_merge)) << std::get<Conflicted>(ours_merge).text;
      EXPECT_EQ(std::get<Clean>(ours_merge).text, git->text);
    }
    bool differently = false;
    for (const auto& [name, what] : t_ours) {
      auto it = t_theirs.find(name);
      // The same line given two values, or deleted against edited.
      if (it != t_theirs.end() && it->second != what &&
          (it->second[0] == what[0] || it->second == "deleted" || what == "deleted"))
        differently = true;
    }
    if (differently) {
      ++double_changed;
      EXPECT_TRUE(std::holds_alternative<Conflicted>(ours_merge));
    }
  }
  // The generator must have made both kinds of case, or it proves nothing.
  EXPECT_GT(clean_by_git, 10u);
  EXPECT_GT(double_changed, 10u);
}

}  // namespace
}  // namespace zelk::merge_engine
