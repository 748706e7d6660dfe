/*
 * Checks the names that removed_symbols reports as removed by an edit against slower answers
 * computed from the complete texts. The main judge is full_parse_removed; for large Python modules
 * removed_symbols_whole gives a second one. Tables of hand-written edits also pin the expected
 * names, so two paths that go wrong in the same way still fail, while seeded random edits of
 * standard library modules reach shapes the tables do not. One test enters through classify with a
 * MultiEdit payload instead of calling the comparison directly. The tests share only constant text
 * and pure helpers, so they can run in any order.
 */
#include "guard/validate_tool/removed_symbols.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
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
  // No value means that there is no parser for the extension or that a text failed to parse. An
  // empty vector means that both texts parsed and nothing was removed, so callers must check
  // has_value before they compare.
  auto parser = parser::SemanticParser::create_for(ext);
  if (!parser) return std::nullopt;
  auto old_nodes = parser->parse_file(old_text, ext);
  auto new_nodes = parser->parse_file(new_text, ext);
  if (!old_nodes || !new_nodes) return std::nullopt;
  // The set drops duplicates, such as two deleted methods of the same name in different classes,
  // and sorts by byte value. Capitals therefore come first: `Store` precedes `first`. The tests
  // compare vectors, so removed_symbols has to return this same order.
  std::set<std::string> names;
  for (const auto& e : parser::SemanticParser::diff_nodes(*old_nodes, *new_nodes)) {
    // Unnamed definitions and names that start with two underscores are left out, which is why
    // removing `__private` from kModule is expected to report nothing.
    if (e.change == "deleted" && !e.name.empty() && e.name != "anonymous" && !e.name.starts_with("__"))
      names.insert(e.name);
  }
  return std::vector<std::string>(names.begin(), names.end());
}

// Changes the first occurrence only. A missing `from` marks the test as failed but returns the
// text unchanged, so a misspelt pattern cannot pass unnoticed as a case where nothing was edited.
std::string replaced(std::string text, std::string_view from, std::string_view to) {
  const auto at = text.find(from);
  if (at == std::string::npos) ADD_FAILURE() << "`" << from << "` is not in the text";
  else text.replace(at, from.size(), to);
  return text;
}

// The cases depend on details of this text. twin_a and twin_b have the same body, so a body alone
// does not identify either of them, and `__private` carries a name that the filter hides. Patterns
// given to `replaced` must match these lines exactly, blank lines and indentation included.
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
    // Must be in sorted order without duplicates, as the result is compared element by element.
    std::vector<std::string> want;
  };
  // kModule with a carriage return put before each newline. Patterns applied to this text need
  // `\r\n` as well, or `replaced` reports them as not found.
  const std::string crlf = [] {
    std::string out;
    for (char c : kModule) {
      if (c == '\n') out += '\r';
      out += c;
    }
    return out;
  }();
  // A rename that keeps a unique body counts as no removal, while one that also changes the body
  // removes the old name. With twins the body is ambiguous: twin_b renamed to twin_c is expected
  // to report twin_b. The byte cases cover edits that do not respect characters: `\xc3\xa9` and
  // `\xc3\xa8` differ in their second byte only, so the common prefix of the two texts ends inside
  // a character. A stray `\xe9` in `l\xe9st` leaves `st` as the name the parser sees.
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
    // These two stop the test at once, because the lines below dereference both results. The
    // comparisons after them let the remaining cases run.
    ASSERT_TRUE(fast.has_value()) << c.name;
    ASSERT_TRUE(full.has_value()) << c.name;
    // Agreement with the judge alone would miss a mistake in the parser or the node diff that both
    // sides share; the literal list in `want` catches that.
    EXPECT_EQ(*fast, *full) << c.name;
    EXPECT_EQ(*fast, c.want) << c.name;
  }
  // An extension without a parser has to give no value rather than an empty list, which would
  // claim that nothing was removed.
  EXPECT_FALSE(removed_symbols("txt", "a", "b").has_value());
}

// A module of the installed Python standard library, if it is there.
std::optional<std::string> stdlib_module(const std::filesystem::path& name) {
  // Read in binary mode so that offsets and line ends are those of the file itself. A file that
  // cannot be opened gives no value, and the callers skip it.
  std::ifstream in(std::filesystem::path("/usr/lib/python3.11") / name, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

// The offset where each line of a text starts.
std::vector<std::size_t> line_starts(const std::string& text) {
  // A text that ends in a newline gets a last entry equal to its size: `a\nb\n` gives 0, 2, 4.
  // That entry starts no line but serves as the end of the last one, so callers pick a first line
  // from all entries but the last.
  std::vector<std::size_t> lines{0};
  for (std::size_t i = 0; i < text.size(); ++i)
    if (text[i] == '\n') lines.push_back(i + 1);
  return lines;
}

// A module large enough to be parsed in parts on threads: functions, classes
// with methods, nested functions, decorated and async definitions.
std::string large_module(std::string_view eol = "\n") {
  std::string text = "import os\nimport functools\n\n\n";
  // The remainder of k by 6 picks the shape, so a name in the tests below fixes its kind: 120 is a
  // plain function, 121 a class, 122 an outer function with a nested one, 123 decorated, 124
  // async, and 119 or 5 a constant. Each number also goes into the body, which keeps bodies of one
  // shape distinct and lets a rename be matched by its body.
  for (int k = 0; k < 360; ++k) {
    const std::string n = std::to_string(k);
    switch (k % 6) {
      case 0: text += "def f" + n + "(a):\n    return a + " + n + "\n\n\n"; break;
      case 1:
        text += "class C" + n + ":\n    \"\"\"Holds " + n + ".\"\"\"\n\n    def m" + n +
                "(self):\n        return " + n + "\n\n    def n" + n + "(self):\n        return -" + n + "\n\n\n";
        break;
      case 2:
        text += "def outer" + n + "(x):\n    def inner" + n + "(y):\n        return y * " + n +
                "\n\n    return inner" + n + "(x)\n\n\n";
        break;
      case 3: text += "@functools.lru_cache\ndef cached" + n + "(z):\n    return z - " + n + "\n\n\n"; break;
      case 4: text += "async def fetch" + n + "(u):\n    return await u(" + n + ")\n\n\n"; break;
      default: text += "# helpers of " + n + "\nVALUE_" + n + " = " + n + "\n\n\n"; break;
    }
  }
  text += "def last(z):\n    return os.path.join(z, 'x')\n";
  // The text is built with plain newlines and converted at the end, so both variants hold the same
  // definitions in the same order.
  if (eol == "\n") return text;
  std::string out;
  for (char c : text) {
    if (c == '\n') out += eol;
    else out += c;
  }
  return out;
}

// Edits of a large Python module answer as the whole texts do, wherever the
// edit falls against the cuts between parts, and whatever a part holds.
TEST(GateRemovedSymbols, PartsOfALargeModuleAnswerAsTheWholeTexts) {
  using Names = std::vector<std::string>;
  const std::string big = large_module();
  // If the generator shrank, the cases below could still pass without testing a module that is
  // split into parts.
  ASSERT_GT(big.size(), 16u * 1024u);
  const std::string crlf = large_module("\r\n");
  struct Case {
    const char* name;
    std::string old_text;
    std::string new_text;
    std::optional<Names> want;  // none: as the full parses say
  };
  // Ends with its blank lines, so removing it leaves the spacing between the neighbours as it was,
  // and text appended to it starts exactly where class C121 did.
  const std::string middle_fn = "def f120(a):\n    return a + 120\n\n\n";
  const std::string method = "    def m121(self):\n        return 121\n\n";
  // The `def` stands at the start of a line but inside a triple-quoted string. Code that looks for
  // definitions line by line would see one here; a parser does not.
  const std::string docstring_def = "VALUE_5 = 5\n\"\"\"\ndef inside_a_string():\n    pass\n\"\"\"\n";
  // The closing bracket and the `def` both start at column 0, so the decorated definition begins
  // several lines above its `def`.
  const std::string long_decorator = "@functools.wraps(\n    os\n)\ndef cached9";
  // The texts named `far_` are damaged or changed near the top, at number 5, 6 or 9, while the
  // edit removes f120. The change is present in both the old and the new text, so it lies outside
  // the edited region and can still alter how that region parses.
  const std::string far_error = replaced(big, "def f6(a):", "def f6(a:");
  const std::string far_string = replaced(big, "VALUE_5 = 5\n", docstring_def);
  const std::string far_decorator = replaced(big, "@functools.lru_cache\ndef cached9", long_decorator);
  // VALUE_119 is the block right before f120, so the bracket opens just above the edit and nothing
  // on its own line closes it.
  const std::string open_bracket = replaced(big, "VALUE_119 = 119\n", "VALUE_119 = (119\n");
  // This string does end: the opening quotes of the docstring in C121 close it. From there on,
  // quotes that opened docstrings close strings and the other way round, so the damage reaches
  // past the edit.
  const std::string open_string = replaced(big, "VALUE_119 = 119\n", "VALUE_119 = \"\"\"119\n");
  const std::string far_bracket = replaced(big, "VALUE_5 = 5\n", "VALUE_5 = (5\n");
  // Single quotes are used here because the docstrings further down use double ones. No later
  // `'''` closes the string, so it runs to the end of the file.
  const std::string far_open_string = replaced(big, "VALUE_5 = 5\n", "VALUE_5 = '''5\n");
  const Case cases[] = {
      {"a body edited", big, replaced(big, "return a + 120", "return a + 1200"), Names{}},
      {"a function removed", big, replaced(big, middle_fn, ""), Names{"f120"}},
      {"a method removed", big, replaced(big, method, ""), Names{"m121"}},
      {"a nested function removed", big,
       replaced(big, "    def inner122(y):\n        return y * 122\n\n    return inner122(x)", "    return x * 122"),
       Names{"inner122"}},
      {"a class removed", big,
       replaced(big, "class C121:\n    \"\"\"Holds 121.\"\"\"\n\n" + method + "    def n121(self):\n        return -121\n\n\n",
                ""),
       Names{"C121", "m121", "n121"}},
      {"a rename keeping the body", big, replaced(big, "def f120(a)", "def g120(a)"), Names{}},
      {"a rename changing the body", big, replaced(big, "def f120(a):\n    return a + 120", "def g120(a):\n    return 0"),
       Names{"f120"}},
      {"an edit starting at a cut", big, replaced(big, "def f120(", "def  f120("), Names{}},
      {"a definition inserted at a cut", big, replaced(big, middle_fn, middle_fn + "def added(q):\n    return q\n\n\n"),
       Names{}},
      {"an edit at the start of the file", big, replaced(big, "import os\n", "import sys\n"), Names{}},
      {"the first definition removed", big, replaced(big, "def f0(a):\n    return a + 0\n\n\n", ""), Names{"f0"}},
      {"an edit at the end of the file", big, big + "\n\ndef tail():\n    pass\n", Names{}},
      {"the last definition removed", big, big.substr(0, big.find("def last(z)")), Names{"last"}},
      {"a class renamed across a cut", big, replaced(big, "return a + 120\n\n\nclass C121:", "return a + 120\n\n\nclass D121:"),
       std::nullopt},
      {"an edit from one body into the next", big,
       replaced(big, "return a + 120\n\n\nclass C121:\n    \"\"\"Holds 121.\"\"\"\n", "return 120\n"), std::nullopt},
      {"a decorator removed", big, replaced(big, "@functools.lru_cache\ndef cached123", "def cached123"), Names{}},
      {"a decorated function removed", big,
       replaced(big, "@functools.lru_cache\ndef cached123(z):\n    return z - 123\n\n\n", ""), Names{"cached123"}},
      {"an async function removed", big, replaced(big, "async def fetch124(u):\n    return await u(124)\n\n\n", ""),
       Names{"fetch124"}},
      {"a syntax error far from the edit", far_error, replaced(far_error, middle_fn, ""), std::nullopt},
      {"a syntax error introduced", big, replaced(big, "def m121(self):", "def m121(self:"), std::nullopt},
      {"a string opened that swallows the rest", big, replaced(big, middle_fn, middle_fn + "'''\n"), std::nullopt},
      {"a bracket left open before the edit", open_bracket, replaced(open_bracket, middle_fn, ""), std::nullopt},
      {"a string left open before the edit", open_string, replaced(open_string, middle_fn, ""), std::nullopt},
      {"a bracket left open far before the edit", far_bracket, replaced(far_bracket, middle_fn, ""), std::nullopt},
      {"a string left open far before the edit", far_open_string, replaced(far_open_string, middle_fn, ""),
       std::nullopt},
      {"a definition inside a string far from the edit", far_string, replaced(far_string, middle_fn, ""),
       Names{"f120"}},
      {"a decorator over several lines", far_decorator, replaced(far_decorator, middle_fn, ""), Names{"f120"}},
      {"CRLF lines, a function removed", crlf, replaced(crlf, "def f120(a):\r\n    return a + 120\r\n", ""),
       Names{"f120"}},
  };
  // Three answers are compared: the one that may work in parts, the one from whole texts, and the
  // judge. If the first two agree and the judge differs, the cause is not the division into parts.
  for (const auto& c : cases) {
    const auto parts = removed_symbols("py", c.old_text, c.new_text);
    const auto whole = removed_symbols_whole("py", c.old_text, c.new_text);
    const auto full = full_parse_removed("py", c.old_text, c.new_text);
    ASSERT_TRUE(parts.has_value()) << c.name;
    ASSERT_TRUE(whole.has_value()) << c.name;
    ASSERT_TRUE(full.has_value()) << c.name;
    EXPECT_EQ(*parts, *whole) << c.name;
    EXPECT_EQ(*parts, *full) << c.name;
    // Cases that damage the syntax or blur which definition is which have no list, as their
    // outcome depends on how the parser recovers. For them the agreement above is the whole test.
    if (c.want) {
      EXPECT_EQ(*parts, *c.want) << c.name;
    }
  }
}

// Random edits of large real modules: the parts answer as the whole texts.
TEST(GateRemovedSymbols, RandomEditsOfLargeModulesAnswerAsTheWholeTexts) {
  int compared = 0;
  for (const char* name : {"argparse.py", "typing.py", "tarfile.py"}) {
    const std::optional<std::string> read = stdlib_module(name);
    if (!read) continue;
    const std::string& module = *read;
    const std::vector<std::size_t> lines = line_starts(module);
    // Seeded anew for each module, so the edits of one file stay the same whether or not the files
    // before it are installed.
    std::mt19937 rng(20261228);
    // Gives an index from 0 to n - 1. n must not be 0, since n - 1 would wrap round to the largest
    // value.
    auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
    for (int round = 0; round < 16; ++round) {
      std::string edited = module;
      const std::size_t line = pick(lines.size() - 1);
      const std::size_t a = lines[line];
      switch (round % 4) {
        case 0: edited.erase(a, lines[std::min(lines.size() - 1, line + 1 + pick(80))] - a); break;  // lines removed
        case 1: edited.insert(a, "def inserted(q):\n    return q\n\n\n"); break;  // a definition added
        // The cut starts at a line but may end anywhere, even in the middle of a word, so many of
        // these edits leave broken syntax behind.
        case 2: edited.erase(a, std::min(edited.size() - a, 1 + pick(300))); break;  // bytes cut
        default: {  // a name changed
          // Searches forward from the picked line and steps over the four characters of `def `. If
          // no definition follows, the text stays as it was and the round compares two equal
          // texts.
          const std::size_t at = module.find("def ", a);
          if (at != std::string::npos) edited.insert(at + 4, "renamed_");
          break;
        }
      }
      const auto parts = removed_symbols("py", module, edited);
      const auto whole = removed_symbols_whole("py", module, edited);
      ASSERT_TRUE(parts.has_value()) << name << " round " << round;
      ASSERT_TRUE(whole.has_value()) << name << " round " << round;
      EXPECT_EQ(*parts, *whole) << name << " round " << round;
      ++compared;
    }
  }
  // Missing modules are passed over one by one, so the test is skipped only when none could be
  // read; otherwise it would pass without comparing anything.
  if (compared == 0) GTEST_SKIP() << "no large Python module is installed";
}

// A rename that changes the body sends every definition of both texts to the
// node diff: the parts' definitions, joined in the order of the file, must be
// the whole texts' ones, in real modules of every shape.
TEST(GateRemovedSymbols, RenamesInLargeModulesCompareEveryPartAsTheWholeTexts) {
  int compared = 0;
  for (const char* name : {"inspect.py", "pydoc.py", "doctest.py", "_pyio.py", "zipfile.py", "dataclasses.py",
                           "enum.py", "subprocess.py", "configparser.py", "ast.py", "statistics.py", "shutil.py"}) {
    const std::optional<std::string> read = stdlib_module(name);
    if (!read) continue;
    const std::string& module = *read;
    // The top-level function nearest the middle of the file.
    const std::size_t at = module.find("\ndef ", module.size() / 2);
    // The newline in the pattern restricts the match to column 0, which leaves out methods and
    // nested functions. The search only runs forward, so a module without such a function in its
    // second half is passed over.
    if (at == std::string::npos) continue;
    const std::size_t body = module.find(":\n", at);
    ASSERT_NE(body, std::string::npos) << name;
    std::string edited = module;
    // The later position is edited first, so that `at` stays valid for the second insertion. In
    // `\ndef f(x):\n` with `at` 0, the colon is at 9, the new line goes in at 11, and then the
    // prefix at 5, right before the name.
    edited.insert(body + 2, "    unused = 1\n");
    edited.insert(at + 5, "renamed_");
    const auto parts = removed_symbols("py", module, edited);
    const auto whole = removed_symbols_whole("py", module, edited);
    ASSERT_TRUE(parts.has_value()) << name;
    ASSERT_TRUE(whole.has_value()) << name;
    EXPECT_EQ(*parts, *whole) << name;
    ++compared;
  }
  if (compared == 0) GTEST_SKIP() << "no large Python module is installed";
}

// A MultiEdit applies its edits one after another; the gate compares the
// file before the first with the file after the last.
TEST(GateRemovedSymbols, MultiEditPayloadsAnswerAsFullParses) {
  gate_test::TempDir dir;
  const std::string path = (dir / "m.py").string();
  // The payload carries only the edits, so the old text has to be on disk before classify runs.
  // The loop never writes the edited text back, and each case starts from kModule.
  gate_test::write_text(dir / "m.py", kModule);
  struct Case {
    const char* name;
    Json edits;
    // The text after the last edit, built here with `replaced` instead of being read from the
    // gate. Because `replaced` changes one occurrence, the `replace_all` case applies it twice:
    // the first call turns the body of twin_a into `x * 4`, so the second finds that of twin_b.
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
    // Safe carries no list, so `removed` stays empty and the comparison below accepts Safe only
    // where the judge finds no removal either. Any other kind of action fails the case.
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
  const std::optional<std::string> read = stdlib_module("calendar.py");
  if (!read) GTEST_SKIP() << "calendar.py of the Python standard library is not installed";
  const std::string& module = *read;
  const std::vector<std::size_t> lines = line_starts(module);
  // Offsets of the text right after each `def `, where a prefix changes the name. Matches inside
  // strings or comments count too, which does no harm, as both sides compare the same text.
  std::vector<std::size_t> defs;
  for (std::size_t at = module.find("def "); at != std::string::npos; at = module.find("def ", at + 1))
    defs.push_back(at + 4);

  std::mt19937 rng(20240611);
  auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
  // A range of 1 to 60 whole lines. The first index stops one short of the last entry, so `b` is
  // always greater than `a` and the range is never empty.
  auto line_range = [&] {
    const std::size_t a = pick(lines.size() - 1);
    const std::size_t b = std::min(lines.size() - 1, a + 1 + pick(60));
    return std::pair{lines[a], lines[b]};
  };
  int removals_seen = 0;
  // With six kinds in turn, 150 rounds give 25 of each.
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
      // The offsets belong to the unedited module, while `edited` has just become shorter. An
      // offset near the end may lie beyond it, where insert would throw, hence the limit. One
      // behind the cut may also land in the middle of a line.
      edited.insert(std::min(lines[pick(lines.size())], edited.size()), piece);
    } else if (kind == 2) {  // lines copied elsewhere
      const auto [a, b] = line_range();
      edited.insert(lines[pick(lines.size())], module.substr(a, b - a));
    } else if (kind == 3) {  // a definition's name changed
      const std::size_t at = defs[pick(defs.size())];
      edited.insert(at, pick(2) ? "renamed_" : "x");
    } else if (kind == 4) {  // bytes cut anywhere
      const std::size_t at = pick(module.size());
      // The count may reach past the end of the text; erase then stops at the end.
      edited.erase(at, 1 + pick(200));
    } else {  // bytes inserted anywhere, a few of them not UTF-8
      const std::size_t at = pick(module.size());
      // About one insertion in three has bytes that are not valid UTF-8. The others put in an
      // indented statement that can cut a line in two or end a block early.
      edited.insert(at, pick(3) == 0 ? std::string("\xff\x80 ") : std::string("\n    y = 1\n"));
    }
    const auto fast = removed_symbols("py", module, edited);
    const auto full = full_parse_removed("py", module, edited);
    ASSERT_TRUE(fast.has_value()) << "round " << round;
    ASSERT_TRUE(full.has_value()) << "round " << round;
    EXPECT_EQ(*fast, *full) << "round " << round;
    // Counts rounds in which the judge found a removal, not the number of names removed.
    if (!full->empty()) ++removals_seen;
  }
  // The comparison means something only when some edits do remove definitions.
  EXPECT_GT(removals_seen, 10);
}

}  // namespace
}  // namespace zelk::validate_tool
