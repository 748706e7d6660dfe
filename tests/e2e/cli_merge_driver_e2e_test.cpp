// zelk merge-driver as git runs it: installed into a real repository, called
// by `git merge` through the attributes for each language, and called by hand
// on the same three versions beside `git merge-file`.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>
#include <vector>

#include "zelk/fs.hpp"
#include "zelk/json.hpp"
#include "zelk_repo_test.hpp"

namespace {

namespace stdfs = std::filesystem;
using zelk::Json;
using zelk_e2e::Ran;

struct Lang {
  const char* ext;
  const char* header;
  const char* separator;
  std::string (*render)(const std::string& name, int value);
};

const Lang kLangs[] = {
    {"py", "import os\n\n\n", "\n\n",
     [](const std::string& n, int v) { return fmt::format("def {}():\n    x = 1\n    return {}\n", n, v); }},
    {"rs", "use std::fmt;\n\n", "\n",
     [](const std::string& n, int v) { return fmt::format("fn {}() -> i32 {{\n    let x = 1;\n    {}\n}}\n", n, v); }},
    {"ts", "import x from 'y';\n\n", "\n",
     [](const std::string& n, int v) {
       return fmt::format("function {}(): number {{\n  const x = 1;\n  return {};\n}}\n", n, v);
     }},
    {"tsx", "", "\n",
     [](const std::string& n, int v) {
       return fmt::format("export function {}() {{\n  const x = 1;\n  return <b v={{{}}} />;\n}}\n", n, v);
     }},
    {"go", "package p\n\n", "\n",
     [](const std::string& n, int v) { return fmt::format("func {}() int {{\n\tx := 1\n\treturn {}\n}}\n", n, v); }},
};

// A file of the named functions with their values, in order.
std::string file_of(const Lang& l, const std::vector<std::pair<std::string, int>>& fns, bool crlf = false) {
  std::string out = l.header;
  for (std::size_t i = 0; i < fns.size(); ++i) {
    if (i) out += l.separator;
    out += l.render(fns[i].first, fns[i].second);
  }
  if (!crlf) return out;
  std::string c;
  for (char ch : out) {
    if (ch == '\n') c += '\r';
    c += ch;
  }
  return c;
}

using Fns = std::vector<std::pair<std::string, int>>;

struct Scenario {
  const char* label;
  Fns base, ours, theirs;
  int git_status;                   // what `git merge` ends with
  std::vector<std::string> rows;    // conflict rows' identifiers
  const char* stderr_has = nullptr; // a part of the driver's report
  Fns merged = {};                  // the clean result
};

const Fns kBase = {{"alpha", 1}, {"beta", 2}, {"gamma", 3}};

const Scenario kScenarios[] = {
    {"separate functions", kBase, {{"alpha", 10}, {"beta", 2}, {"gamma", 3}},
     {{"alpha", 1}, {"beta", 20}, {"gamma", 3}}, 0, {}, nullptr, {{"alpha", 10}, {"beta", 20}, {"gamma", 3}}},
    {"one function changed twice", kBase, {{"alpha", 1}, {"beta", 21}, {"gamma", 3}},
     {{"alpha", 1}, {"beta", 22}, {"gamma", 3}}, 1, {"beta"}, "both sides changed beta, so 1 conflict left"},
    {"deleted against edited", kBase, {{"alpha", 1}, {"gamma", 3}}, {{"alpha", 1}, {"beta", 9}, {"gamma", 3}}, 1,
     {"beta"}},
    {"a name added twice", kBase, {{"alpha", 1}, {"beta", 2}, {"gamma", 3}, {"delta", 4}},
     {{"alpha", 1}, {"beta", 2}, {"gamma", 3}, {"delta", 5}}, 1, {"delta"}},
    {"two new names", kBase, {{"alpha", 1}, {"beta", 2}, {"gamma", 3}, {"delta", 4}},
     {{"alpha", 1}, {"beta", 2}, {"gamma", 3}, {"epsilon", 5}}, 0, {}, nullptr,
     {{"alpha", 1}, {"beta", 2}, {"gamma", 3}, {"delta", 4}, {"epsilon", 5}}},
};

class MergeDriverE2E : public zelk_e2e::RepoTest {
 protected:
  void SetUp() override {
    bin = repo.outside() / "bin";
    stdfs::create_directories(bin);
    stdfs::create_symlink(ZELK_BIN, bin / "zelk");
    path_env = {{"PATH", bin.string() + ":" + zelk::fs::env("PATH").value_or("/usr/bin:/bin")}};
    stdfs::create_directories(repo.root() / ".zelk");
    set_user("Test", "test@example.com");
    repo.write(".gitignore", ".zelk/\n");
    repo.write("README.md", "x\n");
    repo.git({"add", "."});
    repo.git({"commit", "-qm", "start"});
    Ran installed = zelk({"merge-driver", "--install"}, path_env);
    ASSERT_EQ(installed.status, 0) << installed.err;
  }

  // base on main, ours on main, theirs on a branch; then `git merge`.
  Ran merge_through_git(const std::string& file, const std::string& b, const std::string& o, const std::string& t) {
    repo.write(file, b);
    repo.git({"add", "."});
    repo.git({"commit", "-qm", "base"});
    repo.git({"checkout", "-qb", "other"});
    repo.write(file, t);
    repo.git({"commit", "-qam", "theirs"});
    repo.git({"checkout", "-q", "main"});
    repo.write(file, o);
    repo.git({"commit", "-qam", "ours"});
    return run("git", {"merge", "--no-edit", "other"}, path_env);
  }

  std::vector<Json> rows() const {
    std::vector<Json> out;
    const std::string text = zelk_test::read_text(repo.root() / ".zelk/conflicts.jsonl");
    std::size_t from = 0;
    while (from < text.size()) {
      const auto nl = text.find('\n', from);
      auto j = zelk::json::parse(text.substr(from, nl - from));
      EXPECT_TRUE(j);
      if (j) out.push_back(*j);
      from = nl == std::string::npos ? text.size() : nl + 1;
    }
    return out;
  }

  // The driver by hand on three files, beside git merge-file on the same.
  struct Pair {
    Ran driver;
    std::string driver_text;
    Ran git;
  };
  Pair by_hand(const std::string& ext, const std::string& b, const std::string& o, const std::string& t,
               unsigned marker = 7) {
    const stdfs::path d = repo.outside() / "hand";
    stdfs::create_directories(d);
    zelk_test::write_text(d / "base", b);
    zelk_test::write_text(d / "ours", o);
    zelk_test::write_text(d / "theirs", t);
    zelk_test::write_text(d / "ours2", o);
    Pair p;
    p.driver = zelk({"merge-driver", (d / "base").string(), (d / "ours").string(), (d / "theirs").string(),
                     "--marker-size", std::to_string(marker), "--path", "src/f." + ext},
                    path_env);
    p.driver_text = zelk_test::read_text(d / "ours");
    p.git = run("git", {"merge-file", "-p", fmt::format("--marker-size={}", marker), (d / "ours2").string(),
                        (d / "base").string(), (d / "theirs").string()});
    return p;
  }

  stdfs::path bin;
  zelk_e2e::Env path_env;
};

TEST_F(MergeDriverE2E, GitMergeGoesThroughTheDriverForEveryLanguage) {
  for (const Lang& l : kLangs) {
    for (const Scenario& s : kScenarios) {
      SCOPED_TRACE(fmt::format("{}: {}", l.ext, s.label));
      const std::string file = fmt::format("src/{}_{}.{}", l.ext, &s - kScenarios, l.ext);
      const std::string b = file_of(l, s.base), o = file_of(l, s.ours), t = file_of(l, s.theirs);
      repo.git({"checkout", "-qf", "main"});
      repo.run_git({"branch", "-D", "other"});
      const std::size_t rows_before = rows().size();
      Ran merged = merge_through_git(file, b, o, t);
      EXPECT_EQ(merged.status, s.git_status) << merged.out << merged.err;
      const std::string result = zelk_test::read_text(repo.root() / file);
      EXPECT_EQ(result.find("@@ZELK"), std::string::npos);
      if (s.git_status == 0) {
        EXPECT_EQ(result, file_of(l, s.merged));
      } else {
        EXPECT_NE(result.find("<<<<<<< ours"), std::string::npos) << result;
        if (s.stderr_has) {
          EXPECT_NE(merged.err.find(s.stderr_has), std::string::npos) << merged.err;
        }
        // The functions nobody changed differently stay whole, outside any block.
        EXPECT_NE(result.find(l.render("alpha", 1)), std::string::npos) << result;
        repo.git({"merge", "--abort"});
      }
      const std::vector<Json> after = rows();
      ASSERT_EQ(after.size(), rows_before + s.rows.size());
      for (std::size_t i = 0; i < s.rows.size(); ++i) {
        const Json& r = after[rows_before + i];
        EXPECT_EQ(r["file"], file);
        EXPECT_EQ(r["identifier"], s.rows[i]);
        EXPECT_EQ(r["ours_agent"], "main");
        EXPECT_EQ(r["theirs_agent"], "other");
        EXPECT_FALSE(r.contains("resolved_at"));
      }

      // The same three versions by hand, beside git merge-file.
      Pair p = by_hand(l.ext, b, o, t);
      if (p.git.status == 0) {
        EXPECT_EQ(p.driver.status, 0) << p.driver.err;
        EXPECT_EQ(p.driver_text, p.git.out);
      }
      if (!s.rows.empty()) {
        EXPECT_NE(p.driver.status, 0);
      }
    }
  }
}

TEST_F(MergeDriverE2E, OneNodeChangedTwiceKeepsMarkersInsideThatNode) {
  const Lang& py = kLangs[0];
  const std::string b = file_of(py, kBase);
  Ran merged = merge_through_git("m.py", b, file_of(py, {{"alpha", 1}, {"beta", 21}, {"gamma", 3}}),
                                 file_of(py, {{"alpha", 1}, {"beta", 22}, {"gamma", 3}}));
  EXPECT_EQ(merged.status, 1);
  EXPECT_EQ(zelk_test::read_text(repo.root() / "m.py"),
            "import os\n\n\ndef alpha():\n    x = 1\n    return 1\n\n\ndef beta():\n    x = 1\n<<<<<<< ours\n    return "
            "21\n=======\n    return 22\n>>>>>>> theirs\n\n\ndef gamma():\n    x = 1\n    return 3\n");
  EXPECT_NE(merged.err.find("zelk merge-driver: m.py — merged at the AST level; both sides changed beta, so 1 "
                            "conflict left for a human."),
            std::string::npos)
      << merged.err;
  const auto r = rows();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0]["ours"], "def beta():\n    x = 1\n    return 21");
  EXPECT_EQ(r[0]["theirs"], "def beta():\n    x = 1\n    return 22");
  EXPECT_EQ(r[0]["base_hash"].get<std::string>().size(), 16u);
  // Merging the same node again while its row is open adds no row.
  repo.git({"merge", "--abort"});
  EXPECT_EQ(run("git", {"merge", "--no-edit", "other"}, path_env).status, 1);
  EXPECT_EQ(rows().size(), 1u);
}

TEST_F(MergeDriverE2E, FallsBackToGitsLineMergeWhereItCannotParse) {
  const Lang& go = kLangs[4];
  const std::string b = file_of(go, kBase);
  const std::string o = file_of(go, {{"alpha", 10}, {"beta", 2}, {"gamma", 3}});
  const std::string broken = file_of(go, {{"alpha", 1}, {"beta", 2}, {"gamma", 30}}) + "func (\n";
  Ran merged = merge_through_git("g.go", b, o, broken);
  EXPECT_EQ(merged.status, 0) << merged.err;
  EXPECT_NE(merged.err.find("zelk merge-driver: g.go — no semantic merge here (theirs: syntax errors in source). "
                            "git's line merge handled it cleanly."),
            std::string::npos)
      << merged.err;
  const std::string result = zelk_test::read_text(repo.root() / "g.go");
  EXPECT_NE(result.find("return 10"), std::string::npos);
  EXPECT_NE(result.find("return 30"), std::string::npos);
  EXPECT_TRUE(rows().empty());
}

TEST_F(MergeDriverE2E, ADriverLineWithoutPathIsGitsLineMerge) {
  repo.git({"config", "merge.zelk.driver", "zelk merge-driver %O %A %B --marker-size %L"});
  const Lang& rs = kLangs[1];
  Ran merged = merge_through_git("r.rs", file_of(rs, kBase), file_of(rs, {{"alpha", 1}, {"beta", 21}, {"gamma", 3}}),
                                 file_of(rs, {{"alpha", 1}, {"beta", 22}, {"gamma", 3}}));
  EXPECT_EQ(merged.status, 1);
  EXPECT_NE(merged.err.find("zelk merge-driver: this file — no semantic merge here (no --path extension to detect "
                            "language). The conflict markers in this file are git's line merge, not Zelk's; they "
                            "need a human."),
            std::string::npos)
      << merged.err;
  EXPECT_NE(zelk_test::read_text(repo.root() / "r.rs").find("<<<<<<< ours"), std::string::npos);
  EXPECT_TRUE(rows().empty());
}

TEST_F(MergeDriverE2E, CrlfAndMarkerSizeTenComeThroughGit) {
  // git passes the attribute's marker size as %L.
  const stdfs::path attrs = repo.root() / ".git/info/attributes";
  zelk_test::write_text(attrs, zelk_test::read_text(attrs) + "*.ts conflict-marker-size=10\n");
  const Lang& ts = kLangs[2];
  Ran merged = merge_through_git("w.ts", file_of(ts, kBase, true), file_of(ts, {{"alpha", 1}, {"beta", 21}, {"gamma", 3}}, true),
                                 file_of(ts, {{"alpha", 1}, {"beta", 22}, {"gamma", 3}}, true));
  EXPECT_EQ(merged.status, 1) << merged.err;
  const std::string result = zelk_test::read_text(repo.root() / "w.ts");
  EXPECT_NE(result.find("\n<<<<<<<<<< ours\r\n"), std::string::npos) << result;
  EXPECT_NE(result.find("\n>>>>>>>>>> theirs\r\n"), std::string::npos) << result;
  EXPECT_EQ(result.find("<<<<<<<<<<<"), std::string::npos);
  EXPECT_NE(result.find("function alpha(): number {\r\n  const x = 1;\r\n  return 1;\r\n}\r\n"), std::string::npos);
  ASSERT_EQ(rows().size(), 1u);
  repo.git({"merge", "--abort"});

  // CRLF functions changed apart merge cleanly, line ends kept.
  repo.git({"checkout", "-qf", "main"});
  repo.git({"branch", "-D", "other"});
  Ran clean = merge_through_git("c.ts", file_of(ts, kBase, true), file_of(ts, {{"alpha", 10}, {"beta", 2}, {"gamma", 3}}, true),
                                file_of(ts, {{"alpha", 1}, {"beta", 20}, {"gamma", 3}}, true));
  EXPECT_EQ(clean.status, 0) << clean.err;
  EXPECT_EQ(zelk_test::read_text(repo.root() / "c.ts"), file_of(ts, {{"alpha", 10}, {"beta", 20}, {"gamma", 3}}, true));
  Pair p = by_hand("ts", file_of(ts, kBase, true), file_of(ts, {{"alpha", 1}, {"beta", 21}}, true),
                   file_of(ts, {{"alpha", 1}, {"beta", 22}}, true), 10);
  EXPECT_EQ(p.driver.status, 1);
  EXPECT_NE(p.git.status, 0);
}

TEST_F(MergeDriverE2E, InstallUninstallAndStatus) {
  Ran twice = zelk({"merge-driver", "--install"}, path_env);
  EXPECT_EQ(twice.status, 0);
  EXPECT_EQ(twice.out,
            "✓ merge driver installed: [merge \"zelk\"] in .git/config, patterns in .git/info/attributes\n  rs / ts / tsx / "
            "py / go files now merge at the AST node level.\n");
  const stdfs::path attrs = repo.root() / ".git/info/attributes";
  EXPECT_EQ(zelk_test::read_text(attrs),
            "# zelk merge-driver (derudud by `zelk merge-driver --install`)\n*.rs merge=zelk\n*.ts merge=zelk\n*.tsx "
            "merge=zelk\n*.py merge=zelk\n*.go merge=zelk\n");
  Ran status = zelk({"merge-driver", "--status", "--json"}, path_env);
  EXPECT_EQ(status.status, 0);
  auto j = zelk::json::parse(status.out);
  ASSERT_TRUE(j) << status.out;
  EXPECT_EQ((*j)["installed"], true);
  EXPECT_EQ((*j)["driver_line"], "zelk merge-driver %O %A %B --marker-size %L --path %P");
  EXPECT_EQ((*j)["attributes_patterns"].size(), 5u);
  EXPECT_EQ((*j)["zelk_on_path"], true);

  // Unrelated lines stay; with only ours gone the file goes.
  zelk_test::write_text(attrs, "*.bin binary\n*.rs merge=zelk\n");
  EXPECT_EQ(zelk({"merge-driver", "--install"}, path_env).status, 0);
  EXPECT_EQ(zelk_test::read_text(attrs),
            "*.bin binary\n*.rs merge=zelk\n# zelk merge-driver (derudud by `zelk merge-driver --install`)\n*.ts "
            "merge=zelk\n*.tsx merge=zelk\n*.py merge=zelk\n*.go merge=zelk\n");
  Ran removed = zelk({"merge-driver", "--uninstall"});
  EXPECT_EQ(removed.out, "✓ merge driver removed from this repository\n");
  EXPECT_EQ(zelk_test::read_text(attrs), "*.bin binary\n");
  EXPECT_EQ(repo.run_git({"config", "--get", "merge.zelk.driver"}).exit_code, 1);
  zelk_test::write_text(attrs, "\n*.go merge=zelk\n");
  EXPECT_EQ(zelk({"merge-driver", "--uninstall"}).status, 0);
  EXPECT_FALSE(stdfs::exists(attrs));
  EXPECT_EQ(zelk({"merge-driver", "--status"}).out,
            "○ driver not installed — run `zelk merge-driver --install`\n  no merge=zelk patterns in "
            ".git/info/attributes\n  ! zelk binary NOT on PATH — git would fall back silently\n");

  zelk_test::TempDir outside;
  Ran out = zelk({"merge-driver", "--status", "--json"}, {}, outside.path());
  EXPECT_EQ(out.status, 0);
  EXPECT_EQ(out.out, "{\"installed\":false,\"driver_line\":null,\"attributes_patterns\":[],\"zelk_on_path\":false}\n");
  Ran bad = zelk({"merge-driver", "--install"}, {}, outside.path());
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.err, "✗ not inside a git repository\n");
}

}  // namespace
