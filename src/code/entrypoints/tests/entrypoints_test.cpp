/*
 * Checks the naming, command-line, text and classification rules, largely through tables whose
 * rows pair an input with the expected answer. Most rows pass file content and signatures in
 * memory; the last test writes real files and links into temporary directories to exercise the
 * sibling route index and the limits on reading. File and route results are cached per thread, so
 * that test clears the caches before it starts and again after changing the directory.
 */
#include <gtest/gtest.h>

#include "code/entrypoints/entrypoints.hpp"
#include "code/checkpoint/tests/test_repo.hpp"
#include "zelk_test/support.hpp"

namespace zelk::entrypoints {
namespace {

using checkpoint::testing::make_node;

TEST(EntryFeatureNames, Humanize) {
  // An empty result is legitimate: "CommandHandler" splits into two fillers and nothing is left.
  // The literals are broken after a hex escape because a following "c" or "b" would be read as
  // another hex digit.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"get_user_profile", "Get User Profile"}, {"snake-case.name", "Snake Case Name"},
      {"createOrderHandler", "Create Order"},   {"CommandHandler", ""},
      {"api_cmd", ""},                          {"v2Api", ""},
      {"XMLHttpRequest", "XML Http Request"},   {"getUserID", "Get User ID"},
      {"parseJSON5", "Parse Json5"},            {"/api/v1/users/:id", "Users :id"},
      {"/users/{id}/posts", "Users {id} Posts"}, {"\xc3\xa9" "clair", "\xc3\xa9" "clair"},
      {"\xc3\x9c" "berCool", "\xc3\x9c" "ber Cool"}, {"x", "X"},
      {"A", "A"},                               {"Foo::bar", "Foo::bar"},
      {"", ""},                                 {"HTTPServer", "HTTP Server"},
      {"tab\tsep", "Tab Sep"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(humanize(in), out) << in;
}

// An ASCII name is split by bytes; the same name with a no-break space (a
// Unicode separator) after it goes through the decoding path and must give
// the same words: separators of every kind, digits before capitals,
// acronyms, filler words in any case, one-letter and all-capital words.
TEST(EntryFeatureNames, HumanizeAsciiAgreesWithUnicodePath) {
  // "v10Api" sits beside "v2Api" to show that a filler must match the whole word. The control
  // characters \x01 and \x1f are not separators and stay inside their words.
  const std::vector<std::string> names = {
      "get_user_profile", "XMLHttpRequest", "getUserID", "parseJSON5", "a1B2c3", "ABc", "AbC", "x", "X", "ID",
      "CMD_Api", "HANDLER", "fooFn", "RsParse", "v2Api", "v10Api", "tab\tsep\vvert\fform\rret\nnew",
      "back\\slash/path.dot-dash_under", "  lead and trail  ", "__init__", "Foo::bar", "{id}", ":id",
      "snake_CASE_Mixed", "HTTPServer2Go", "already Title Case", "\x01" "ctrl\x1f" "chars", "",
  };
  for (const std::string& name : names) {
    EXPECT_EQ(humanize(name), humanize(name + "\xc2\xa0")) << name;
    // With the space in front, the first word no longer starts at index 0. The empty name becomes
    // a lone separator, which must give "" too.
    EXPECT_EQ(humanize(name), humanize("\xc2\xa0" + name)) << name;
  }
}

TEST(EntryCliDetection, VariantsAndCommandEnums) {
  const std::string cli = "#[derive(Subcommand)]\npub enum Commands {\n    Status,\n    Init {\n        force: bool,\n    },\n}\n";
  // The enumeration's name says nothing here, so the derive attribute has to be found across the
  // blank line, and past an unrelated derive earlier in the file.
  const std::string action =
      "#[derive(Parser)]\nstruct A;\n#[derive(Debug, Subcommand)]\n\nenum Action {\n    Run(RunArgs),\n}\n";
  // Four blank lines put the attribute too far above the enumeration to count.
  const std::string far =
      "#[derive(Subcommand)]\n\n\n\n\nenum Action {\n    Run(RunArgs),\n}\n";
  // The name suggests commands, but the variants share the line of the enumeration, and a hit
  // needs a variant line of its own.
  const std::string one_line = "pub enum Commands { Alpha, Beta }\n";
  struct Case {
    std::string kind, name, file;
    std::optional<std::string> content;
    bool hit;
  };
  // For an enum_variant node, either the path (first row) or a mention of Subcommand in a ".rs"
  // file (second row) is enough; the ".ts" row shows that the extension still matters. Other kinds
  // must match a variant line, with case respected: "Status" hits and "status" does not.
  const std::vector<Case> cases = {
      {"enum_variant", "Anything", "tools/src/main.rs", std::nullopt, true},
      {"enum_variant", "Thing", "src/model.rs", std::string("// a Subcommand here\n"), true},
      {"enum_variant", "Thing", "src/model.rs", std::string("enum X { Thing }\n"), false},
      {"enum_variant", "Thing", "web/app.ts", std::string("Subcommand"), false},
      {"struct_item", "Status", "src/cli.rs", cli, true},
      {"struct_item", "status", "src/cli.rs", cli, false},
      {"struct_item", "force", "src/cli.rs", cli, true},  // nested lines are compared too
      {"struct_item", "Init", "src/cli.rs", cli, true},
      {"function_item", "Run", "src/commands/x.rs", action, true},
      {"function_item", "Run", "src/commands/x.rs", far, false},
      {"function_item", "Alpha", "src/cli.rs", one_line, false},
  };
  for (const auto& c : cases) {
    auto ep = detect_cli(c.kind, c.name, c.file, c.content);
    EXPECT_EQ(ep.has_value(), c.hit) << c.kind << " " << c.name << " " << c.file;
    // The check above does not stop the test, so the value is read only when there is one.
    if (ep) {
      EXPECT_EQ(ep->kind, EntryKind::cli_command);
    }
  }
  EXPECT_TRUE(variant_line_matches("    Init(InitArgs),", "Init"));
  EXPECT_FALSE(variant_line_matches("#[command(about)]", "Init"));
}

TEST(EntryPoints, TextRules) {
  // The walk from the top and the lookup in the line starts give the same
  // lines: a "\r" kept inside a line and dropped before "\n", a last line
  // with and without its "\n", and a content shorter than the line asked for.
  const std::vector<std::tuple<std::string, std::uint32_t, std::string>> above = {
      {"l1\nl2\r\nl3\nl4\nl5\nl6\n", 1, ""},
      {"l1\nl2\r\nl3\nl4\nl5\nl6\n", 2, "l1"},
      {"l1\nl2\r\nl3\nl4\nl5\nl6\n", 6, "l2\nl3\nl4\nl5"},
      {"l1\nl2\r\nl3\nl4\nl5\nl6\n", 7, "l3\nl4\nl5\nl6"},
      {"l1\nl2\r\nl3\nl4\nl5\nl6\n", 8, "l3\nl4\nl5\nl6"},
      {"l1\nl2\r\nl3\nl4\nl5\nl6\n", 40, "l3\nl4\nl5\nl6"},
      {"a\r\n\nb\rc\nd\r", 4, "a\n\nb\rc"},
      {"a\r\n\nb\rc\nd\r", 5, "a\n\nb\rc\nd\r"},
      {"a\r\n\nb\rc\nd\r", 9, "a\n\nb\rc\nd\r"},
      {"x\n\n\n", 3, "x\n"},
      {"", 3, ""},
  };
  for (const auto& [content, line, want] : above) {
    EXPECT_EQ(lines_above(content, line), want) << line;
    // The temporary RouteLines lives until the whole expression ends, so the reference to its
    // line_starts stays valid during the call.
    EXPECT_EQ(lines_above(content, route_lines(content).line_starts, line), want) << line;
  }
  // An empty pair of quotes is a found, empty string, which differs from finding none. Single
  // quotes do not count.
  EXPECT_EQ(first_quoted("a \"\" b"), "");
  EXPECT_FALSE(first_quoted("'x'"));
  // The first "foo" is part of "foo_bar", so the search must go on to the one in parentheses.
  EXPECT_TRUE(contains_word("x = foo_bar(foo)", "foo"));
  EXPECT_FALSE(contains_word("foo_bar", "foo"));
  // The first line names h but has no double-quoted path, and the second names h2, which is a
  // different word. That leaves the third.
  EXPECT_EQ(find_route_path_for_handler("a.route('/x', h)\nr.get(\"/y\", h2)\n.route(\"/z\", post(h))", "h"), "/z");
  EXPECT_TRUE(is_pascal_case("UserCard2"));
  EXPECT_FALSE(is_pascal_case("HTTP"));
  EXPECT_TRUE(declares_name("  export const $x = 1", "$x"));
}

TEST(EntryPoints, ClassificationTable) {
  // Nothing is written into this directory, so each row's result rests on its own fields.
  zelk_test::TempDir root("zelk-entry");
  struct Case {
    std::string file, name, kind;
    std::optional<std::uint32_t> line;
    std::optional<std::string> signature, content;
    // No value means the node is not an entry point; the feature is then not compared.
    std::optional<EntryKind> want;
    std::string feature;
  };
  const std::string tauri = "use x;\n#[tauri::command]\nfn get_user_command() {}\n";
  const std::string get_attr = "#[get(\"/users/{id}\")]\n\nfn show() {}\n";
  // The route lacks a leading slash, so it is not accepted as one.
  const std::string rel_attr = "#[get(\"users\")]\nfn show() {}\n";
  const std::string reg = "fn create_order() {}\nlet app = Router::new().route(\"/api/orders\", post(create_order));\n";
  const std::string card = "export function UserCard() {\n  return (\n    <div/>\n  );\n}\n";
  std::string late_card = "export function UserCard() {\n";
  for (int i = 0; i < 80; ++i) late_card += "  x();\n";
  late_card += "  return (<div/>);\n}\n";
  // Many rows come in pairs that differ in one condition: the same Tauri content inside and
  // outside src-tauri, "pub fn" in lib.rs and in parser.rs, an export in ".ts" and in ".js". The
  // name "_cmd" is all filler, so its feature is empty, yet it remains an entry point. "handle"
  // and "onclick" miss because a capital must follow the prefix.
  const std::vector<Case> cases = {
      {"src-tauri/src/main.rs", "get_user_command", "function_item", 3, {}, tauri, EntryKind::tauri_command, "Get User"},
      {"src/lib.rs", "get_user_command", "function_item", 3, {}, tauri, {}, ""},
      {"src-tauri/src/a.rs", "_cmd", "function_item", 3, {}, std::string("#[command(rename_all = \"x\")]\n\nfn _cmd() {}\n"),
       EntryKind::tauri_command, ""},
      {"src-tauri/src/a.rs", "f", "function_item", 2, {}, std::string("#[commands]\nfn f() {}\n"), {}, ""},
      {"src/routes.rs", "show", "function_item", 3, {}, get_attr, EntryKind::http_route, "Users {id}"},
      {"src/x.rs", "show", "function_item", 2, {}, rel_attr, {}, ""},
      {"src/x.rs", "show", "function_item", 1, {}, std::string("#[get(\"/a\")]\n"), {}, ""},
      {"src/server.rs", "create_order", "function_item", 1, {}, reg, EntryKind::http_route, "Orders"},
      {"src/handlers/users.rs", "list_users", "function_item", 1, std::string("fn list_users() -> Json<Vec<U>>"), {},
       EntryKind::http_route, "List Users"},
      {"src/users.rs", "list_users", "function_item", 1, std::string("fn list_users() -> Json<Vec<U>>"), {}, {}, ""},
      {"src/components/Card.tsx", "UserCard", "function_declaration", 1, {}, card, EntryKind::ui_component, "User Card"},
      {"src/components/Card.tsx", "UserCard", "function_declaration", 1, {}, late_card, {}, ""},
      {"src/a.jsx", "handleSubmit", "function_declaration", 1, {}, {}, EntryKind::ui_component, "Handle Submit"},
      {"src/a.jsx", "onClick", "function_declaration", 1, {}, {}, EntryKind::ui_component, "On Click"},
      {"src/a.jsx", "handle", "function_declaration", 1, {}, {}, {}, ""},
      {"src/a.jsx", "onclick", "function_declaration", 1, {}, {}, {}, ""},
      {"src/lib.rs", "open", "function_item", 1, std::string("pub fn open()"), {}, EntryKind::public_api, "Open"},
      {"src/parser.rs", "open", "function_item", 1, std::string("pub fn open()"), {}, {}, ""},
      {"src/lib.rs", "open", "function_item", 1, std::string("pub(crate) fn open()"), {}, {}, ""},
      {"src/a.ts", "load", "lexical_declaration", 1, std::string("export const load = () => 1"), {},
       EntryKind::public_api, "Load"},
      {"src/a.js", "load", "lexical_declaration", 1, std::string("export const load = () => 1"), {}, {}, ""},
      {"src/a.rs", "   ", "function_item", 1, std::string("pub fn x()"), {}, {}, ""},
  };
  for (const auto& c : cases) {
    auto node = make_node("n", c.name, c.file, c.line, c.line, c.kind);
    node.signature = c.signature;
    auto ep = classify_with_content(node, root.path(), c.content, false);
    // This check ends the test on a mismatch, so past the continue both ep and c.want hold a value
    // and *c.want may be read.
    ASSERT_EQ(ep.has_value(), c.want.has_value()) << c.file << " " << c.name;
    if (!ep) continue;
    EXPECT_EQ(ep->kind, *c.want) << c.file << " " << c.name;
    EXPECT_EQ(ep->feature, c.feature) << c.file << " " << c.name;
    EXPECT_EQ(ep->file, c.file);
  }
}

TEST(EntryPoints, SiblingRouteIndexAndReadSourceStayInTheTree) {
  // Results from tests run earlier on this thread, including remembered misses, could otherwise
  // answer for these files.
  clear_caches();
  zelk_test::TempDir root("zelk-entry");
  zelk_test::TempDir outside("zelk-entry-out");
  zelk_test::write_file(root / "src/a_routes.rs", "r.route(\"/first\", get(shared));\n");
  zelk_test::write_file(root / "src/b_routes.rs", "r.route(\"/second\", get(shared));\n");
  zelk_test::write_file(root / "src/orders.rs", "fn shared() {}\n");
  auto node = make_node("n", "shared", "src/orders.rs", 1, 1);
  // orders.rs registers no route itself, so without the directory index there is no evidence. The
  // next call differs only in that flag.
  EXPECT_FALSE(classify_with_content(node, root.path(), std::nullopt, false));
  auto ep = classify_with_content(node, root.path(), std::nullopt, true);
  ASSERT_TRUE(ep);
  EXPECT_EQ(ep->kind, EntryKind::http_route);
  EXPECT_TRUE(ep->feature == "First" || ep->feature == "Second");  // listing order decides

  zelk_test::write_file(outside / "x.rs", "r.route(\"/leak\", get(linked));\n");
  std::filesystem::create_symlink(outside / "x.rs", root / "src/c_link.rs");
  // The link was added after src had been indexed. With the old index still cached, the next check
  // could pass without the link ever being considered.
  clear_caches();
  // "linked" is registered only in the outside file, so a hit would mean the link had been
  // followed.
  EXPECT_FALSE(classify_with_content(make_node("l", "linked", "src/orders.rs", 1, 1), root.path(), std::nullopt, true));
  std::filesystem::create_symlink(outside / "x.rs", root / "link.rs");
  // A file inside the root reads normally, which shows that the refusals below come from their
  // paths: an absolute one, one climbing with "..", and a plain relative name whose link leads
  // out.
  EXPECT_EQ(read_source("src/orders.rs", root.path()), "fn shared() {}\n");
  EXPECT_FALSE(read_source((outside / "x.rs").string(), root.path()));
  EXPECT_FALSE(read_source("../" + outside.path().filename().string() + "/x.rs", root.path()));
  EXPECT_FALSE(read_source("link.rs", root.path()));
}

}  // namespace
}  // namespace zelk::entrypoints
