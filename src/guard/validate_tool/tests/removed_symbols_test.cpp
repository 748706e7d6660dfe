#include "guard/validate_tool/removed_symbols.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <sstream>

#include "code/parser/semantic_parser.hpp"
#include "guard/validate_tool/classify.hpp"
#include "guard/validate_tool/tests/gate_test_support.hpp"

namespace zelk::validate_tool {
namespace {

// The judge: both texts parsed in full, every definition compared by the
// parser's node diff.
std::optional<std::vector<std::string>> full_parse_removed(std::string_view ext, std::string_view old_text,
                                                           std::string_view new_text) {
  auto parser = parser::SemanticParser::create_for(ext);
  if (!parser) return std::nullopt;
  auto old_nodes = parser->parse_file(old_text, ext);
  auto new_nodes = parser->parse_file(new_text, ext);
  if (!old_nodes || !new_nodes) return std::nullopt;
  std::set<std::string> names;
  for (const auto& e : parser::SemanticParser::diff_nodes(*old_nodes, *new_nodes)) {
    if (e.change == "deleted" && !e.name.empty() && e.name != "anonymous" && !e.name.starts_with("__"))
      names.insert(e.name);
  }
  return std::vector<std::string>(names.begin(), names.end());
}

std::string replaced(std::string text, std::string_view from, std::string_view to) {
  const auto at = text.find(from);
  if (at == std::string::npos) ADD_FAILURE() << "`" << from << "` is not in the text";
  else text.replace(at, from.size(), to);
  return text;
}

const std::string kModule =
    "import os\n"
    "\n"
    "\n"
    "def first(a):\n"
    "    return a + 1\n"
    "\n"
    "\n"
    "class Store:\n"
    "    \"\"\"Keeps things.\"\"\"\n"
    "\n"
    "    def put(self, item):\n"
    "        self.items.append(item)\n"
    "\n"
    "    def take(self):\n"
    "        return self.items.pop()\n"
    "\n"
    "\n"
    "def twin_a(x):\n"
    "    return x * 2\n"
    "\n"
    "\n"
    "def twin_b(x):\n"
    "    return x * 2\n"
    "\n"
    "\n"
    "def __private(y):\n"
    "    return y\n"
    "\n"
    "\n"
    "def last(z):\n"
    "    return os.path.join(z, 'x')\n";

TEST(GateRemovedSymbols, EditsAnswerAsFullParses) {
  struct Case {
    const char* name;
    std::string ext;
    std::string old_text;
    std::string new_text;
    std::vector<std::string> want;
  };
  const std::string crlf = [] {
    std::string out;
    for (char c : kModule) {
      if (c == '\n') out += '\r';
      out += c;
    }
    return out;
  }();
  const Case cases[] = {
      {"unchanged", "py", kModule, kModule, {}},
      {"edit inside a body", "py", kModule, replaced(kModule, "return a + 1", "return a + 2"), {}},
      {"edit inside a method", "py", kModule, replaced(kModule, "self.items.pop()", "self.items.pop(0)"), {}},
      {"remove a function", "py", kModule, replaced(kModule, "def first(a):\n    return a + 1\n", ""), {"first"}},
      {"remove a method", "py", kModule, replaced(kModule, "    def take(self):\n        return self.items.pop()\n", ""),
       {"take"}},
      {"remove a class", "py", kModule,
       replaced(kModule,
                "class Store:\n    \"\"\"Keeps things.\"\"\"\n\n    def put(self, item):\n        "
                "self.items.append(item)\n\n    def take(self):\n        return self.items.pop()\n",
                ""),
       {"Store", "put", "take"}},
      {"rename keeping the body", "py", kModule, replaced(kModule, "def first(a)", "def initial(a)"), {}},
      {"rename and change the body", "py", kModule,
       replaced(kModule, "def first(a):\n    return a + 1", "def initial(a):\n    return a - 1"), {"first"}},
      {"rename one of two twins", "py", kModule, replaced(kModule, "def twin_b(x)", "def twin_c(x)"), {"twin_b"}},
      {"rename a method", "py", kModule, replaced(kModule, "def put(self", "def push(self"), {}},
      {"add a function", "py", kModule, replaced(kModule, "class Store:", "def added(q):\n    return q\n\n\nclass Store:"),
       {}},
      {"replace a function by another", "py", kModule,
       replaced(kModule, "def last(z):\n    return os.path.join(z, 'x')", "def other(w):\n    return w"), {"last"}},
      {"edit spanning two definitions", "py", kModule,
       replaced(kModule, "return x * 2\n\n\ndef twin_b(x):\n    return x * 2", "return x * 3"), {"twin_b"}},
      {"a hidden name is never reported", "py", kModule, replaced(kModule, "def __private(y):\n    return y\n", ""), {}},
      {"edit at the start of the file", "py", kModule, replaced(kModule, "import os\n", "import sys\n"), {}},
      {"remove from the start of the file", "py", kModule,
       kModule.substr(kModule.find("class Store:")), {"first"}},
      {"edit at the end of the file", "py", kModule, kModule + "\n\ndef tail():\n    pass\n", {}},
      {"remove the end of the file", "py", kModule, kModule.substr(0, kModule.find("def last(z)")), {"last"}},
      {"empty old text", "py", "", kModule, {}},
      {"everything removed", "py", kModule, "",
       {"Store", "first", "last", "put", "take", "twin_a", "twin_b"}},
      {"a syntax error introduced", "py", kModule, replaced(kModule, "def take(self):", "def take(self:"),
       {"last", "take", "twin_a", "twin_b"}},
      {"a string opened that swallows the rest", "py", kModule, replaced(kModule, "import os\n", "import os\n'''\n"),
       {"Store", "first", "last", "put", "take", "twin_a", "twin_b"}},
      {"non-UTF-8 bytes in a body", "py", kModule, replaced(kModule, "return y", "return '\xff\xfe'"), {}},
      {"non-UTF-8 bytes in a name", "py", replaced(kModule, "def last", "def l\xe9st"),
       replaced(kModule, "def last(z):\n    return os.path.join(z, 'x')\n", ""), {"st"}},
      {"edit splitting a multi-byte character", "py", replaced(kModule, "return a + 1", "return '\xc3\xa9'"),
       replaced(kModule, "return a + 1", "return '\xc3\xa8'"), {}},
      {"CRLF lines, a function removed", "py", crlf,
       replaced(crlf, "def first(a):\r\n    return a + 1\r\n", ""), {"first"}},
      {"CRLF lines, a body edited", "py", crlf, replaced(crlf, "return a + 1", "return a + 3"), {}},
      {"JavaScript: a function removed", "js", "function a() { return 1; }\nfunction b() { return 2; }\n",
       "function a() { return 1; }\n", {"b"}},
      {"Rust: a function renamed", "rs", "fn a() -> i32 { 1 }\nfn b() -> i32 { 2 }\n",
       "fn a() -> i32 { 1 }\nfn c() -> i32 { 2 }\n", {}},
      {"Go: a method's body edited", "go", "package m\n\nfunc (s S) One() int { return 1 }\n",
       "package m\n\nfunc (s S) One() int { return 11 }\n", {}},
  };
  for (const auto& c : cases) {
    const auto fast = removed_symbols(c.ext, c.old_text, c.new_text);
    const auto full = full_parse_removed(c.ext, c.old_text, c.new_text);
    ASSERT_TRUE(fast.has_value()) << c.name;
    ASSERT_TRUE(full.has_value()) << c.name;
    EXPECT_EQ(*fast, *full) << c.name;
    EXPECT_EQ(*fast, c.want) << c.name;
  }
  EXPECT_FALSE(removed_symbols("txt", "a", "b").has_value());
}

// A MultiEdit applies its edits one after another; the gate compares the
// file before the first with the file after the last.
TEST(GateRemovedSymbols, MultiEditPayloadsAnswerAsFullParses) {
  gate_test::TempDir dir;
  const std::string path = (dir / "m.py").string();
  gate_test::write_text(dir / "m.py", kModule);
  struct Case {
    const char* name;
    Json edits;
    std::string after;
  } cases[] = {
      {"two bodies edited",
       Json::array({Json{{"old_string", "a + 1"}, {"new_string", "a + 5"}},
                    Json{{"old_string", "os.path.join(z, 'x')"}, {"new_string", "z"}}}),
       replaced(replaced(kModule, "a + 1", "a + 5"), "os.path.join(z, 'x')", "z")},
      {"a function removed at each end",
       Json::array({Json{{"old_string", "def first(a):\n    return a + 1\n"}, {"new_string", ""}},
                    Json{{"old_string", "def last(z):\n    return os.path.join(z, 'x')\n"}, {"new_string", ""}}}),
       replaced(replaced(kModule, "def first(a):\n    return a + 1\n", ""),
                "def last(z):\n    return os.path.join(z, 'x')\n", "")},
      {"a rename, then the renamed body edited",
       Json::array({Json{{"old_string", "def put(self"}, {"new_string", "def push(self"}},
                    Json{{"old_string", "self.items.append(item)"}, {"new_string", "self.items.insert(0, item)"}}}),
       replaced(replaced(kModule, "def put(self", "def push(self"), "self.items.append(item)",
                "self.items.insert(0, item)")},
      {"every twin body changed at once",
       Json::array({Json{{"old_string", "x * 2"}, {"new_string", "x * 4"}, {"replace_all", true}},
                    Json{{"old_string", "def twin_a"}, {"new_string", "def twin_z"}}}),
       replaced(replaced(replaced(kModule, "x * 2", "x * 4"), "x * 2", "x * 4"), "def twin_a", "def twin_z")},
  };
  for (const auto& c : cases) {
    ToolInvocation inv;
    inv.tool_name = "MultiEdit";
    inv.tool_input = Json{{"file_path", path}, {"edits", c.edits}};
    const Action got = classify(inv, dir.path());
    const auto full = full_parse_removed("py", kModule, c.after);
    ASSERT_TRUE(full.has_value()) << c.name;
    std::vector<std::string> removed;
    if (const auto* fw = std::get_if<FileWrite>(&got)) removed = fw->removed_symbols;
    else EXPECT_TRUE(std::holds_alternative<Safe>(got)) << c.name;
    EXPECT_EQ(removed, *full) << c.name;
  }
}

// Edits at random places of a real module: line ranges removed, moved and
// copied, names changed, bytes cut and inserted. Most keep the module
// parseable, so the incremental path is the one compared; the rest put the
// recovery from syntax errors to the same test.
TEST(GateRemovedSymbols, RandomEditsOfARealModuleAnswerAsFullParses) {
  const std::filesystem::path source = "/usr/lib/python3.11/calendar.py";
  std::ifstream in(source, std::ios::binary);
  if (!in) GTEST_SKIP() << source << " is not installed";
  std::stringstream buffer;
  buffer << in.rdbuf();
  const std::string module = buffer.str();
  std::vector<std::size_t> lines{0};
  for (std::size_t i = 0; i < module.size(); ++i)
    if (module[i] == '\n') lines.push_back(i + 1);
  std::vector<std::size_t> defs;
  for (std::size_t at = module.find("def "); at != std::string::npos; at = module.find("def ", at + 1))
    defs.push_back(at + 4);

  std::mt19937 rng(20240611);
  auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
  auto line_range = [&] {
    const std::size_t a = pick(lines.size() - 1);
    const std::size_t b = std::min(lines.size() - 1, a + 1 + pick(60));
    return std::pair{lines[a], lines[b]};
  };
  int removals_seen = 0;
  for (int round = 0; round < 150; ++round) {
    std::string edited = module;
    const std::size_t kind = round % 6;
    if (kind == 0) {  // lines removed
      const auto [a, b] = line_range();
      edited.erase(a, b - a);
    } else if (kind == 1) {  // lines moved elsewhere
      const auto [a, b] = line_range();
      const std::string piece = edited.substr(a, b - a);
      edited.erase(a, b - a);
      edited.insert(std::min(lines[pick(lines.size())], edited.size()), piece);
    } else if (kind == 2) {  // lines copied elsewhere
      const auto [a, b] = line_range();
      edited.insert(lines[pick(lines.size())], module.substr(a, b - a));
    } else if (kind == 3) {  // a definition's name changed
      const std::size_t at = defs[pick(defs.size())];
      edited.insert(at, pick(2) ? "renamed_" : "x");
    } else if (kind == 4) {  // bytes cut anywhere
      const std::size_t at = pick(module.size());
      edited.erase(at, 1 + pick(200));
    } else {  // bytes inserted anywhere, a few of them not UTF-8
      const std::size_t at = pick(module.size());
      edited.insert(at, pick(3) == 0 ? std::string("\xff\x80 ") : std::string("\n    y = 1\n"));
    }
    const auto fast = removed_symbols("py", module, edited);
    const auto full = full_parse_removed("py", module, edited);
    ASSERT_TRUE(fast.has_value()) << "round " << round;
    ASSERT_TRUE(full.has_value()) << "round " << round;
    EXPECT_EQ(*fast, *full) << "round " << round;
    if (!full->empty()) ++removals_seen;
  }
  // The comparison means something only when some edits do remove definitions.
  EXPECT_GT(removals_seen, 10);
}

}  // namespace
}  // namespace zelk::validate_tool
