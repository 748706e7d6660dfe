/*
 * Checks the tool server's replies down to member order and exact text. In-process tests build a
 * context over a temporary folder, pass requests to `handle_request` and read the content items,
 * where the tool's answer comes first and notices follow. The catalogue tests pair schemas and
 * handlers by index, so both lists must keep one order. Process tests talk to a child over pipes
 * and close unused ends, since an open write end would hide the end of a stream. State sits in
 * files under the temporary folder, so later calls see what earlier ones left.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "mcp/catalogue.hpp"
#include "mcp/line_reader.hpp"
#include "mcp/manifest.hpp"
#include "mcp/notices.hpp"
#include "mcp/server.hpp"
#include "mcp/tools/tools.hpp"
#include "session/sentinel/sentinel.hpp"
#include "session/session_store/session_store.hpp"
#include "zelk/crypto.hpp"
#include "zelk/json.hpp"
#include "zelk_attestation/keyfile.hpp"
#include "zelk_test/support.hpp"

namespace {

using zelk::Json;
using namespace zelk::mcp;
namespace stdfs = std::filesystem;

// Pointing HOME into the test's own folder keeps the signing key out of the real home directory.
// The fixed pid 4242 lets a test recognise it in the session record.
McpContext context_in(const stdfs::path& dir, const stdfs::path& home) {
  McpContext ctx;
  ctx.cwd = dir;
  ctx.pid = 4242;
  ctx.env["HOME"] = home.string();
  ctx.err_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  return ctx;
}

// Leaving `params` out gives a request without that member, which is not the same value as a
// `params` holding JSON null.
RpcRequest req(std::string method, Json id, std::optional<Json> params = std::nullopt) {
  return RpcRequest{"2.0", std::move(method), std::move(id), std::move(params)};
}

// Names come back in the object's own order. The expected lists in the tests are not alphabetical,
// so they match only while `Json` keeps the order of insertion.
std::vector<std::string> member_names(const Json& o) {
  std::vector<std::string> out;
  for (auto it = o.begin(); it != o.end(); ++it) out.push_back(it.key());
  return out;
}

// Item 0 is the tool's own answer and the items after it are notices, so tests that index into
// this list depend on which notices are active.
std::vector<std::string> texts(const Json& result) {
  std::vector<std::string> out;
  for (const Json& item : result["content"]) out.push_back(item["text"].get<std::string>());
  return out;
}

TEST(McpCatalogue, FormOrderAndCounts) {
  const Json& tools = catalogue();
  ASSERT_EQ(tools.size(), 109u);
  EXPECT_EQ(tools[0]["name"], "zelk_read_history");
  // The workspace tools are the tail of the list: indices 100 to 108, nine entries. The two counts
  // limited to `i < 100` below leave them out.
  EXPECT_EQ(tools[100]["name"], "zelk_workspace_create");
  EXPECT_EQ(tools[108]["name"], "zelk_workspace_whoami");
  std::set<std::string> names;
  int empty_props = 0, no_required = 0, gates = 0;
  for (std::size_t i = 0; i < tools.size(); ++i) {
    const Json& t = tools[i];
    // `insert` reports false in `second` for a name already in the set, which is how a duplicate
    // tool name is caught.
    EXPECT_TRUE(names.insert(t["name"].get<std::string>()).second) << t["name"];
    EXPECT_EQ(member_names(t), (std::vector<std::string>{"name", "description", "inputSchema", "annotations"}));
    EXPECT_EQ(member_names(t["annotations"]),
              (std::vector<std::string>{"title", "readOnlyHint", "destructiveHint", "idempotentHint", "openWorldHint",
                                        "zelkCapability"}));
    const Json& schema = t["inputSchema"];
    EXPECT_EQ(schema["type"], "object");
    // Equality of objects would not show a moved member, so the first key is read directly. The
    // same is done for each property below.
    EXPECT_EQ(schema.begin().key(), "type");
    for (auto& [arg, prop] : schema["properties"].items()) {
      EXPECT_EQ(prop.begin().key(), "type") << t["name"] << "." << arg;
      if (prop["type"] == "array") {
        EXPECT_TRUE(prop.contains("items")) << t["name"] << "." << arg;
      }
    }
    if (schema.contains("required")) {
      for (const Json& r : schema["required"]) EXPECT_TRUE(schema["properties"].contains(r)) << t["name"];
    }
    // Each comparison adds 0 or 1. These two totals cover the first 100 tools, while `gates` below
    // counts all 109, so a new tool changes different totals depending on its place.
    if (i < 100) {
      empty_props += schema["properties"].empty();
      no_required += !schema.contains("required");
    }
    gates += t["annotations"]["zelkCapability"] == "gate";
  }
  EXPECT_EQ(empty_props, 13);
  EXPECT_EQ(no_required, 43);
  EXPECT_EQ(gates, 12);
  // Returns a copy, or a null value when the name is not in the catalogue. The copy is a
  // temporary, so its members may be used only within the same expression.
  auto find = [&](std::string_view n) {
    for (const Json& t : tools)
      if (t["name"] == n) return t;
    return Json();
  };
  // An empty `required` list and a missing one are different published forms, and both occur.
  // Normalising one into the other would change the catalogue's bytes and with them the manifest
  // hash.
  EXPECT_EQ(find("zelk_goals_list")["inputSchema"]["required"], Json::array());
  EXPECT_FALSE(find("zelk_status")["inputSchema"].contains("required"));
  EXPECT_EQ(find("zelk_usage")["inputSchema"]["properties"]["period"]["default"], "today");
  // The order of the members inside a property is checked too, here with `enum` standing before
  // `description`.
  EXPECT_EQ(member_names(find("zelk_a2a_task_create")["inputSchema"]["properties"]["task_kind"]),
            (std::vector<std::string>{"type", "enum", "description"}));
}

TEST(McpCatalogue, EveryEntryHasAHandlerAndEveryHandlerAnEntry) {
  const Json& tools = catalogue();
  auto defs = tool_defs();
  // The sizes must agree before the loop, since it uses one index for both lists.
  ASSERT_EQ(defs.size(), tools.size());
  for (std::size_t i = 0; i < defs.size(); ++i) {
    EXPECT_EQ(tools[i]["name"], defs[i]->name);
    // Lookup by name must give the very same definition, compared by pointer. A second definition
    // under the same name would fail here even with equal contents.
    EXPECT_EQ(find_tool(defs[i]->name), defs[i]);
    ASSERT_NE(defs[i]->run, nullptr) << defs[i]->name;
    // A waiting tool names the service it waits for, also one whose own
    // handler checks its files or folder before it answers so.
    if (defs[i]->run == &tool_pending) {
      EXPECT_FALSE(defs[i]->service.empty()) << defs[i]->name;
    }
  }
}

// How a tool's argument table departs from its catalogue schema: an argument
// of either that the other lacks, a kind that is not the schema's type, a
// check the call must pass on an argument the schema does not require, an
// argument given twice, or one marked unlisted that the schema does show.
std::vector<std::string> schema_drift(const ToolDef& tool, const Json& schema) {
  using K = ArgCheck::Kind;
  // An empty result means that any schema type will do. The switch has no default, so compilers
  // that warn about unhandled enumerators point at a new kind; the final "?" equals no schema type
  // and would show up as a drift.
  auto type_of = [](K kind) -> std::string_view {
    switch (kind) {
      case K::present: return "";
      case K::text: case K::nonempty: case K::nonblank: return "string";
      case K::u64: case K::i64: return "integer";
      case K::boolean: return "boolean";
      case K::number: return "number";
      case K::array: case K::nonempty_array: return "array";
      case K::object: return "object";
    }
    return "?";
  };
  std::vector<std::string> out;
  // A schema may lack either member, and the defaults let the loops below run over an empty object
  // or list instead of failing.
  const Json props = schema.value("properties", Json::object());
  const Json required = schema.value("required", Json::array());
  std::set<std::string> seen;
  for (const ArgCheck& c : tool.args) {
    const std::string arg(c.arg);
    // A repeated argument is reported and then still goes through the remaining checks, so a
    // faulty second entry can add a further line.
    if (!seen.insert(arg).second) out.push_back(arg + ": listed twice");
    // An unlisted argument skips the type and required checks, as there is no schema entry to
    // compare with. It is already in `seen`, so if the schema does show it, the last loop does not
    // report it a second time.
    if (c.unlisted) {
      if (props.contains(arg)) out.push_back(arg + ": marked unlisted, but the schema shows it");
      continue;
    }
    if (!props.contains(arg)) {
      out.push_back(arg + ": read, but not in the schema");
      continue;
    }
    // The type is compared only if the kind implies one. With `limit` read as text and published
    // as integer, "string" differs from "integer" and one line is added.
    const std::string_view want = type_of(c.kind);
    if (!want.empty() && props[arg].value("type", "") != want)
      out.push_back(arg + ": read as " + std::string(want) + ", the schema says " + props[arg].value("type", ""));
    // A non-empty message marks a check that refuses the call. The rule runs one way: a required
    // argument whose entry has no message is not a drift, as the `id` entries without a message in
    // the cases below show.
    if (!c.message.empty() && std::find(required.begin(), required.end(), Json(arg)) == required.end())
      out.push_back(arg + ": checked as required, the schema does not require it");
  }
  // The opposite direction: what the schema publishes must have been met in the table. This has to
  // come after the table loop has filled `seen`.
  for (auto& [arg, prop] : props.items())
    if (!seen.contains(arg)) out.push_back(arg + ": in the schema, not in the table");
  return out;
}

TEST(McpCatalogue, EveryToolsSchemaAgreesWithItsArgumentTable) {
  const Json& tools = catalogue();
  auto defs = tool_defs();
  ASSERT_EQ(defs.size(), tools.size());
  for (std::size_t i = 0; i < defs.size(); ++i) {
    // All departures of a tool are gathered into one text, so a single failure names the tool and
    // everything that differs.
    std::string why;
    for (const std::string& d : schema_drift(*defs[i], tools[i]["inputSchema"])) why += "\n  " + d;
    EXPECT_TRUE(why.empty()) << defs[i]->name << why;
  }
}

TEST(McpCatalogue, AnArgumentTableThatDriftsFromItsSchemaIsCaught) {
  using K = ArgCheck::Kind;
  const Json schema = zelk::json::parse(R"({"type": "object", "properties": {"id": {"type": "string"},
      "limit": {"type": "integer"}}, "required": ["id"]})").value();
  // Counting the drifts, rather than asking whether there are some, also proves that one mistake
  // is reported once.
  struct Case {
    std::vector<ArgCheck> args;
    std::size_t drifts;
  };
  const Case cases[] = {
      {{{"id", K::nonblank, "id is required."}, {"limit", K::u64}}, 0},
      {{{"id", K::nonblank, "id is required."}}, 1},                                      // limit not read
      {{{"id", K::text}, {"limit", K::u64}, {"agent", K::text}}, 1},                       // agent not in the schema
      {{{"id", K::text}, {"limit", K::text}}, 1},                                          // limit read as text
      {{{"id", K::text}, {"limit", K::u64, "limit is required."}}, 1},                     // not required
      {{{"id", K::text}, {"limit", K::u64}, {.arg = "agent", .kind = K::text, .unlisted = true}}, 0},
      {{{"id", K::text}, {.arg = "limit", .kind = K::u64, .unlisted = true}}, 1},         // shown, yet unlisted
      {{{"id", K::text}, {"limit", K::u64}, {"id", K::text}}, 1},                          // twice
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const ToolDef tool{.name = "zelk_case", .run = &tool_pending, .args = cases[i].args};
    EXPECT_EQ(schema_drift(tool, schema).size(), cases[i].drifts) << "case " << i;
  }
}

// The arguments are an empty object, so the first check in table order that carries a message
// decides the reply. Reordering a table can therefore change the text a caller gets.
TEST(McpCatalogue, ACallWithoutARequiredArgumentGetsItsTablesText) {
  zelk_test::TempDir dir;
  McpContext ctx = context_in(dir.path(), dir.path());
  McpServer server(ctx);
  for (const ToolDef* tool : tool_defs()) {
    auto first = std::find_if(tool->args.begin(), tool->args.end(), [](const ArgCheck& c) { return !c.message.empty(); });
    // A tool whose table has no message demands nothing, and an empty call to it would run the
    // tool itself.
    if (first == tool->args.end()) continue;
    Json reply = server.handle_request(req("tools/call", 1, Json{{"name", tool->name}, {"arguments", Json::object()}}));
    const Json& result = reply["result"];
    EXPECT_EQ(result.value("isError", false), true) << tool->name;
    EXPECT_EQ(texts(result).at(0), first->message) << tool->name;
  }
}

// The guard is an `assert`, which is compiled out when NDEBUG is defined, so there would be no
// death to observe in such a build.
TEST(McpCatalogueDeathTest, AToolReadsOnlyTheArgumentsItsTableDeclares) {
#ifdef NDEBUG
  GTEST_SKIP() << "the guard is an assertion";
#endif
  // This style runs the test binary again for the dying child instead of continuing in a plain
  // fork, which matters in a program whose other tests start threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  zelk_test::TempDir dir;
  McpContext ctx = context_in(dir.path(), dir.path());
  McpServer server(ctx);
  // The table declares `id` alone, while the arguments given also hold `other`. The value is
  // present in the call, so it is the missing declaration that must stop the read.
  constexpr ArgCheck args[] = {{"id", ArgCheck::Kind::text}};
  const ToolDef tool{.name = "zelk_case", .run = &tool_pending, .args = args};
  const Json given = {{"id", "n1"}, {"other", "x"}};
  const zelk::repo::Context here = ctx.repo_context();
  const zelk::session::SessionDerudur sessions(here, 4242);
  const zelk::sentinel::SentinelDerudur sentinel(dir.path(), [] { return std::uint64_t{0}; });
  // The call is assembled by hand because `zelk_case` is not in the catalogue and could not be
  // reached through `handle_request`.
  const ToolCall call{server, tool.name, given, &tool, here, sessions, sentinel};
  EXPECT_EQ(call.text("id"), "n1");
  EXPECT_DEATH((void)call.text("other"), "declares");
}

TEST(McpRequests, InitializeRecordsTheCanonicalClient) {
  zelk_test::TempDir dir;
  McpContext ctx = context_in(dir.path(), dir.path());
  McpServer server(ctx);
  // The name in use until a client has introduced itself. After `initialize`, a missing or
  // non-string name gives `claude` instead.
  EXPECT_EQ(server.caller_agent_id(), "MCP Agent");
  struct Case {
    std::optional<Json> params;
    std::string agent;
  };
  // Takes a `Json` rather than a string so that a case can pass a number as the name.
  auto client = [](Json name) { return Json{{"clientInfo", {{"name", name}}}}; };
  // Known clients are found by a part of the name in either letter case: "my GOOGLE thing" gives
  // `gemini`. In "cursor with claude" both words occur and `claude` wins. An unknown name is kept
  // as it is, with the outer spaces trimmed.
  const Case cases[] = {
      {client("Claude Code"), "claude"},       {client("my GOOGLE thing"), "gemini"},
      {client("OpenAI shell"), "codex"},       {client("  Zed Agent  "), "Zed Agent"},
      {client("cursor with claude"), "claude"}, {client(""), "claude"},
      {std::nullopt, "claude"},                 {client(5), "claude"},
      {client("Cursor"), "cursor"},
  };
  // One server takes all the cases, so each `initialize` must replace the agent recorded by the
  // one before.
  for (const Case& c : cases) {
    Json reply = server.handle_request(req("initialize", 1, c.params));
    EXPECT_EQ(server.caller_agent_id(), c.agent);
    EXPECT_EQ(member_names(reply["result"]),
              (std::vector<std::string>{"protocolVersion", "serverInfo", "instructions", "capabilities"}));
    EXPECT_EQ(reply["result"]["protocolVersion"], "2024-11-05");
    EXPECT_EQ(reply["result"]["capabilities"], Json({{"tools", Json::object()}}));
  }
}

TEST(McpRequests, ReplyFormsAndIds) {
  zelk_test::TempDir dir;
  McpContext ctx = context_in(dir.path(), dir.path());
  McpServer server(ctx);
  // An id is echoed with its type and value unchanged, whichever JSON type it has, so objects,
  // arrays, negative numbers, fractions and booleans are all tried.
  const Json ids[] = {Json("abc"), Json(0), Json({{"k", 1}}), Json::array({1, "x"}), Json(-3), Json(1.5), Json(true)};
  for (const Json& id : ids) {
    // Method names are matched exactly: the capitals alone make this an unknown method.
    Json r = server.handle_request(req("Tools/List", id));
    EXPECT_EQ(zelk::json::dump(r), R"({"jsonrpc":"2.0","id":)" + zelk::json::dump(id) +
                                       R"(,"error":{"code":-32601,"message":"Method not found"}})");
  }
  // Sent with an id, this method gets the same error reply as an unknown one.
  EXPECT_EQ(zelk::json::dump(server.handle_request(req("notifications/initialized", 7))),
            R"({"jsonrpc":"2.0","id":7,"error":{"code":-32601,"message":"Method not found"}})");
  EXPECT_EQ(zelk::json::dump(server.handle_request(req("ping", 8))), R"({"jsonrpc":"2.0","id":8,"result":{}})");
  // The list is not paged. A `cursor` is ignored and the result holds `tools` alone, without a
  // member for a next page.
  Json a = server.handle_request(req("tools/list", 1, Json{{"cursor", "x"}}));
  Json b = server.handle_request(req("tools/list", 1));
  EXPECT_EQ(zelk::json::dump(a), zelk::json::dump(b));
  EXPECT_EQ(member_names(a["result"]), std::vector<std::string>{"tools"});
}

TEST(McpRouting, NamesReachTheirHandlerOrUnknownTool) {
  zelk_test::TempDir dir;
  zelk_test::write_text(dir / ".zelk/.intent_logged", "1");
  McpContext ctx = context_in(dir.path(), dir.path());
  McpServer server(ctx);
  struct Case {
    Json params;
    std::string first_text;
  };
  const std::string unknown = "Unknown tool";
  // Tool names are matched exactly, without trimming or folding case. The underscore after
  // `zelk_workspace` decides who answers: with it, the workspace handler gives its own message and
  // lists its tools; without it, the name is simply unknown. The folder is no repository, which
  // gives `zelk_status` its text.
  const Case cases[] = {
      {Json{{"name", "ZELK_STATUS"}}, unknown},
      {Json{{"name", " zelk_status"}}, unknown},
      {Json{{"name", "zelk_sync_status"}}, unknown},
      {Json{{"name", 5}}, unknown},
      {Json(nullptr), unknown},
      {Json{{"name", "zelk_workspac"}}, unknown},
      {Json{{"name", "zelk_workspace"}}, unknown},
      {Json{{"name", "zelk_status"}}, "Not a git repository."},
      {Json{{"name", "zelk_live_sync_status"}}, "Sync status failed: No cloud token configured"},
      {Json{{"name", "zelk_pr_review"}}, "PR Review failed: the semantic pull-request review is not built yet"},
      {Json{{"name", "zelk_snapshot"}, {"arguments", {{"file_path", 3}}}}, "file_path is required."},
      {Json{{"name", "zelk_ask"}, {"arguments", {{"question", "  "}}}}, "question is required."},
      {Json{{"name", "zelk_refs"}, {"arguments", {{"symbol", "f"}, {"files", Json::array()}}}},
       "missing required `files` (non-empty array of {path, source})"},
      {Json{{"name", "zelk_log_intent"}, {"arguments", {{"intent_type", 5}}}}, "intent_type must be a string, got 5"},
      {Json{{"name", "zelk_log_intent"}, {"arguments", {{"intent_type", "nope"}}}},
       "Invalid intent_type 'nope'. Must be one of: FeatureAdd, BugFix, Refactor, Revert, Performance, Docs, Deps"},
      {Json{{"name", "zelk_workspace_get"}}, "HTTP 0: `id` is required"},
      {Json{{"name", "zelk_workspace_"}},
       "HTTP 0: unknown workspace tool `zelk_workspace_` — one of: zelk_workspace_create, zelk_workspace_prompt, "
       "zelk_workspace_messages, zelk_workspace_list, zelk_workspace_get, zelk_workspace_sleep, "
       "zelk_workspace_archive, zelk_workspace_models, zelk_workspace_whoami"},
  };
  for (const Case& c : cases) {
    // A null `params` in the table stands for a request with no `params` at all.
    Json r = server.handle_request(req("tools/call", 1, c.params.is_null() ? std::nullopt : std::optional(c.params)));
    ASSERT_TRUE(r["result"].contains("content")) << c.params;
    // `isError` has to be the first member of the result, on success and failure alike.
    EXPECT_EQ(r["result"].begin().key(), "isError") << c.params;
    EXPECT_EQ(texts(r["result"]).front(), c.first_text) << c.params;
  }
}

// The version must be a string, but its value is not compared: "1.0" passes and the number 2 does
// not. Unknown members and a missing id are accepted. A repeated member, a batch array and
// anything after the object are refused.
TEST(McpRequests, ParseRequestLines) {
  const std::pair<std::string, bool> cases[] = {
      {R"({"jsonrpc":"2.0","id":1,"method":"x"})", true},
      {R"(  {"jsonrpc":"1.0","method":"x","extra":[1]}  )", true},
      {R"({"id":1,"method":"x"})", false},
      {R"({"jsonrpc":"2.0","id":1})", false},
      {R"({"jsonrpc":"2.0","id":1,"id":2,"method":"x"})", false},
      {R"([{"jsonrpc":"2.0","id":1,"method":"x"}])", false},
      {R"({"jsonrpc":"2.0","id":1,"method":"x"} {})", false},
      {R"({"jsonrpc":2,"id":1,"method":"x"})", false},
      {R"({"jsonrpc":"2.0","id":1,"method":"x")", false},
  };
  for (const auto& [line, ok] : cases) EXPECT_EQ(parse_request(line).has_value(), ok) << line;
  // An explicit null for `id` or `params` reads the same as leaving the member out.
  auto r = parse_request(R"({"jsonrpc":"2.0","id":null,"method":"x","params":null})");
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->id);
  EXPECT_FALSE(r->params);
}

// The whole text, apart from outer white space, must be one number that fits 64 bits.
// 18446744073709551615 is the largest that does; one more gives 0 instead of wrapping or stopping
// at the maximum. "3 4" gives 0, not 3.
TEST(McpNotices, CountMarkers) {
  const std::pair<std::string, std::uint64_t> cases[] = {
      {" 3\n", 3}, {"1", 1}, {"0", 0}, {"-2", 0}, {"abc", 0}, {"", 0}, {"+4", 4},
      {"18446744073709551616", 0}, {"18446744073709551615", 18446744073709551615ull}, {"3 4", 0},
  };
  for (const auto& [text, n] : cases) EXPECT_EQ(parse_count(text), n) << text;
}

TEST(McpNotices, MarkerStatesGiveTheNoticesInOrder) {
  zelk_test::TempDir dir;
  McpContext ctx = context_in(dir.path(), dir.path());
  McpServer server(ctx);
  auto call = [&](std::string name) {
    return texts(server.handle_request(req("tools/call", 1, Json{{"name", name}}))["result"]);
  };
  const std::string reminder =
      "\n⚠️ REMINDER: You have not logged your intent yet. Call `zelk_log_intent` with a description of your changes "
      "BEFORE committing. Without intent, the pre-commit hook will flag Intent Poisoning.";
  // Even a call that fails to find its tool carries the notices, which makes an unknown name a
  // convenient probe.
  EXPECT_EQ(call("nope"), (std::vector<std::string>{"Unknown tool", reminder}));
  // The intent is still not logged here, yet the reminder is absent: this tool is exempt from it.
  EXPECT_EQ(call("zelk_read_history").size(), 1u);

  zelk_test::write_text(dir / ".zelk/agent_pending_backfill.json", R"({"ask":"say why"})");
  zelk_test::write_text(dir / ".zelk/live/impacts_pending", "2");
  zelk_test::write_text(dir / ".zelk/live/sync_pending", " 1\n");
  // Two other sessions claiming the same three functions: the presence claim
  // recounts the collision marker to 3.
  for (const char* other : {"s-a", "s-b"}) {
    Json rec = {{"session_id", other}, {"agent_id", "codex"}, {"pid", 1}, {"last_heartbeat", 1},
                {"claims", Json::array()}, {"worktree", nullptr}, {"branch", nullptr}};
    // Both sessions claim the same functions in `a.rs`. That makes six claims but three distinct
    // functions, and the expected notice counts functions.
    for (const char* f : {"f1", "f2", "f3"})
      rec["claims"].push_back({{"file_path", "a.rs"}, {"function_name", f}, {"node_id", nullptr}, {"claimed_at", 1}});
    zelk_test::write_text(dir / ".zelk/sentinel/claims" / (std::string(other) + ".json"), zelk::json::dump(rec));
  }
  for (const char* id : {"msg-00000001", "msg-00000002"})
    zelk_test::write_text(dir / ".zelk/sentinel/messages" / (std::string(id) + ".json"),
                          zelk::json::dump(Json{{"id", id}, {"from_session", "s-a"}, {"from_agent", "codex"},
                                                {"content", "hi"}, {"timestamp", 1}, {"read_by", {"s-a"}}}));
  zelk_test::write_text(dir / ".zelk/live/unread_messages", "5");
  // The indices into this list are used below: 1 is the reminder, 2 the backfill, 3 the impacts, 4
  // the sync, 5 the unread messages, 6 the collisions and 7 the team messages. A count of 1 takes
  // the singular, as in the sync line.
  const std::vector<std::string> all = {
      "Unknown tool",
      reminder,
      "\n📝 INTENT BACKFILL: say why",
      "\n🔴 CROSS-BRANCH ALERT: 2 unresolved impact alerts. Functions you depend on were modified or deleted on other "
      "branches. Call `zelk_live_impacts` immediately to review.",
      "\n🔄 SYNC: 1 function update from teammates available. Call `zelk_live_sync_pull` to apply.",
      "\n📨 SENTINEL: 2 unread messages from another AI agent working in this repo. You MUST call "
      "`zelk_sentinel_inbox` to read and reply. Do NOT ignore — another agent is trying to coordinate with you.",
      "\n⚠️ SENTINEL: 3 function collisions! Another agent session is editing the same functions. Call "
      "`zelk_sentinel_status` to see details.",
      "\n💬 TEAM: 5 unread messages. Call `zelk_msg_list` to read.",
  };
  // Giving the backfill notice uses it up: its file is gone after this call, so the next call
  // returns the same list without entry 2.
  EXPECT_EQ(call("nope"), all);
  EXPECT_FALSE(stdfs::exists(dir / ".zelk/agent_pending_backfill.json"));
  std::vector<std::string> again = all;
  again.erase(again.begin() + 2);
  EXPECT_EQ(call("nope"), again);
  // Exclusions, and the log marker silences the reminder.
  zelk_test::write_text(dir / ".zelk/.intent_logged", "1");
  // Asking for the team messages drops the notice about them, so the collision notice becomes the
  // last one.
  EXPECT_EQ(call("zelk_msg_list").back(), all[6]);
  // With the reminder silenced and the impacts notice left out for its own tool, the sync notice
  // moves up to directly after the tool's answer.
  EXPECT_EQ(call("zelk_live_impacts")[1], all[4]);
  EXPECT_EQ(call("zelk_sentinel_send")[3], all[6]) << "no unread notice, the collision notice stays";
  // Markers that are not regular files count as nothing.
  stdfs::remove(dir / ".zelk/live/unread_messages");
  // The link leads to a file holding 2. If it were followed, a team notice for 2 messages would
  // come last instead of the collision notice.
  stdfs::create_symlink(dir / ".zelk/live/impacts_pending", dir / ".zelk/live/unread_messages");
  EXPECT_EQ(call("nope").back(), all[6]);
  // Invalid JSON in the backfill file is deleted without a notice.
  zelk_test::write_text(dir / ".zelk/agent_pending_backfill.json", "{nope");
  // Five items remain: the answer, impacts, sync, unread messages and collisions.
  EXPECT_EQ(call("nope").size(), 5u);
  EXPECT_FALSE(stdfs::exists(dir / ".zelk/agent_pending_backfill.json"));
}

TEST(McpNotices, OneSessionAndOnePresenceClaimForTheCallingAgent) {
  zelk_test::TempDir dir;
  McpContext ctx = context_in(dir.path(), dir.path());
  McpServer server(ctx);
  // The client introduces itself before the first tool call, so the session record written later
  // already carries `claude`.
  server.handle_request(req("initialize", 0, Json{{"clientInfo", {{"name", "Claude Code"}}}}));
  // Several calls, so that a server opening a session for each one would leave more than one
  // record.
  for (int i = 0; i < 3; ++i) server.handle_request(req("tools/call", i, Json{{"name", "nope"}}));
  std::vector<stdfs::path> records;
  for (const auto& e : stdfs::directory_iterator(dir / ".zelk/sessions")) records.push_back(e.path());
  ASSERT_EQ(records.size(), 1u);
  auto rec = zelk::json::parse(zelk_test::read_text(records[0]));
  ASSERT_TRUE(rec);
  EXPECT_EQ((*rec)["agent_id"], "claude");
  EXPECT_EQ((*rec)["pid"], 4242);
  const std::string id = (*rec)["session_id"].get<std::string>();
  auto claims = zelk::json::parse(zelk_test::read_text(dir / ".zelk/sentinel/claims" / (id + ".json")));
  ASSERT_TRUE(claims);
  EXPECT_EQ((*claims)["agent_id"], "claude");
  // The server announces its presence with an empty list of claims; no function has been claimed
  // by these calls.
  EXPECT_EQ((*claims)["claims"], Json::array());
  EXPECT_EQ(std::distance(stdfs::directory_iterator(dir / ".zelk/sentinel/claims"), stdfs::directory_iterator()), 1);
}

TEST(McpNotices, SnapshotNoticeFromTheWorkTree) {
  zelk_test::GitRepo repo;
  const stdfs::path& root = repo.root();
  // Seven files, because the notice names five and sums up the rest as "+2 more". The last path
  // has a folder, a space and a letter outside ASCII, a form that git quotes by default in its
  // path listings.
  std::vector<std::string> files = {"a.txt", "b.txt", "c.txt", "d.txt", "e.txt", "f.txt", "src/g é.txt"};
  for (const auto& f : files) zelk_test::write_text(root / f, "one\n");
  repo.run_git({"add", "-A"});
  repo.run_git({"commit", "-qm", "init"});
  // The change comes after the commit and is not staged, so every file differs from the index.
  for (const auto& f : files) zelk_test::write_text(root / f, "two\n");
  zelk_test::write_text(root / ".zelk/.intent_logged", "1");
  McpContext ctx = context_in(root, repo.home());
  McpServer server(ctx);
  auto notice = [&] { return texts(server.handle_request(req("tools/call", 1, Json{{"name", "x"}}))["result"]); };
  EXPECT_EQ(notice().back(),
            "\n🛡️ SNAPSHOT MISSING: 7 modified files without a snapshot: a.txt, b.txt, c.txt, d.txt, e.txt (+2 more). "
            "Call `zelk_snapshot` on these files NOW — without a snapshot, `zelk rewind` cannot recover them if "
            "something goes wrong.");
  for (const auto& f : files)
    if (f != "c.txt") {
      // A snapshot's file name is the path with each slash turned into two underscores, followed
      // by two more and a time. `src/g é.txt` thus becomes `src__g é.txt__1700000000`.
      std::string key = f;
      for (std::size_t p; (p = key.find('/')) != std::string::npos;) key.replace(p, 1, "__");
      zelk_test::write_text(root / ".zelk/snapshots" / (key + "__1700000000"), "x");
    }
  // With `c.txt` the only file left, the notice switches to the singular and drops the "more"
  // part.
  EXPECT_EQ(notice().back(),
            "\n🛡️ SNAPSHOT MISSING: 1 modified file without a snapshot: c.txt. Call `zelk_snapshot` on these files "
            "NOW — without a snapshot, `zelk rewind` cannot recover them if something goes wrong.");
  // The next call sees the index git wrote in between: staged, c.txt no longer differs from it.
  repo.run_git({"add", "c.txt"});
  for (const auto& line : notice()) EXPECT_EQ(line.find("SNAPSHOT MISSING"), std::string::npos) << line;
  EXPECT_EQ(texts(server.handle_request(req("tools/call", 1, Json{{"name", "zelk_snapshot_list"}}))["result"]).size(),
            1u);
}

TEST(McpManifest, SignedOverTheCanonicalEnvelope) {
  zelk_test::TempDir dir;
  McpContext ctx = context_in(dir.path(), dir.path());
  McpServer server(ctx);
  Json a = server.handle_request(req("zelk/manifest", 1))["result"];
  Json b = server.handle_request(req("zelk/manifest", 2))["result"];
  // Both replies are equal, signature included. Ed25519 signing is deterministic, so this holds as
  // long as the second request uses the same key and envelope.
  EXPECT_EQ(a, b);
  EXPECT_EQ(member_names(a), (std::vector<std::string>{"protocolVersion", "serverInfo", "tools",
                                                       "canonical_hash_sha256", "algorithm", "signature",
                                                       "signingNote"}));
  EXPECT_EQ(a["tools"], catalogue());
  // The hash covers the dumped tool list alone, while the signature covers the whole envelope. A
  // change in member order inside the catalogue changes this value.
  EXPECT_EQ(a["canonical_hash_sha256"], zelk::crypto::sha256_hex(zelk::json::dump(catalogue())));
  const Json& sig = a["signature"];
  ASSERT_TRUE(sig.is_object());
  EXPECT_EQ(member_names(sig), (std::vector<std::string>{"algo", "key_id", "sig_b64", "canonicalization"}));
  // An Ed25519 signature has 64 bytes, which take 86 base64 characters when the padding is left
  // off.
  EXPECT_EQ(sig["sig_b64"].get<std::string>().size(), 86u);

  // An outside verifier: openssl over the canonical bytes with `signature` null.
  auto key = zelk_attestation::keyfile::load_signing_key(dir / ".local/share/zelk/signing.key");
  ASSERT_TRUE(key);
  EXPECT_EQ(sig["key_id"], key->key_id());
  // The signature cannot cover itself, so a verifier sets the member to null and keeps it in place
  // before forming the canonical bytes.
  Json unsigned_env = a;
  unsigned_env["signature"] = nullptr;
  zelk_test::write_file(dir / "msg", zelk::json::canonical(unsigned_env).value());
  auto raw_sig = zelk::crypto::base64_decode(sig["sig_b64"].get<std::string>());
  ASSERT_TRUE(raw_sig);
  zelk_test::write_file(dir / "sig", *raw_sig);
  // DER SubjectPublicKeyInfo of an Ed25519 key: fixed prefix, then the 32 bytes.
  const auto& pub = key->public_key();
  // The length is passed because the literal ends in a zero byte, which the constructor for plain
  // C strings would cut off.
  std::string der("\x30\x2a\x30\x05\x06\x03\x2b\x65\x70\x03\x21\x00", 12);
  der.append(reinterpret_cast<const char*>(pub.data()), pub.size());
  zelk_test::write_file(dir / "pub.der", der);
  // `-rawin` hands openssl the message itself instead of a digest, which is what Ed25519
  // verification needs.
  auto out = zelk_test::run("openssl", {"pkeyutl", "-verify", "-pubin", "-inkey", (dir / "pub.der").string(),
                                        "-keyform", "DER", "-rawin", "-in", (dir / "msg").string(), "-sigfile",
                                        (dir / "sig").string()});
  EXPECT_EQ(out.exit_code, 0) << out.out << out.err;
  // Removing the member gives different canonical bytes from setting it to null, so the same
  // signature must fail. This pins down which of the two forms was signed.
  Json removed = a;
  removed.erase("signature");
  zelk_test::write_file(dir / "msg", zelk::json::canonical(removed).value());
  out = zelk_test::run("openssl", {"pkeyutl", "-verify", "-pubin", "-inkey", (dir / "pub.der").string(), "-keyform",
                                   "DER", "-rawin", "-in", (dir / "msg").string(), "-sigfile", (dir / "sig").string()});
  EXPECT_NE(out.exit_code, 0);

  // No data directory to be had: unsigned, same hash.
  zelk_test::TempDir other;
  // A plain file stands where the key's folder would have to be, so no key can be stored. The
  // manifest is still answered, with a null signature.
  zelk_test::write_text(other / ".local/share/zelk", "a plain file");
  McpContext ctx2 = context_in(other.path(), other.path());
  McpServer server2(ctx2);
  Json c = server2.handle_request(req("zelk/manifest", 1))["result"];
  EXPECT_TRUE(c["signature"].is_null());
  EXPECT_EQ(c["canonical_hash_sha256"], a["canonical_hash_sha256"]);
}

TEST(McpManifest, RacingServersEndWithOneKey) {
  zelk_test::TempDir dir;
  McpContext ctx = context_in(dir.path(), dir.path());
  // The vector has its full size before the threads start and each thread writes only its own
  // slot, so no lock is needed and no element moves.
  std::vector<std::string> ids(8);
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&, i] {
      McpServer s(ctx);
      ids[i] = s.handle_request(req("zelk/manifest", 1))["result"]["signature"]["key_id"].get<std::string>();
    });
  for (auto& t : threads) t.join();
  for (const auto& id : ids) EXPECT_EQ(id, ids[0]);
  // Counts the directory entries. Exactly one means that the losers of the race left no temporary
  // or lock file beside the key.
  int files = 0;
  for (auto& e : stdfs::directory_iterator(dir / ".local/share/zelk")) files += (void(e), 1);
  EXPECT_EQ(files, 1);
}

TEST(McpManifest, TwoFreshProcessesEndWithOneKey) {
  // Every round gets a new home, because the race is over creating the first key and can happen
  // only once per folder.
  for (int round = 0; round < 5; ++round) {
    zelk_test::TempDir home;
    std::vector<zelk::proc::Output> outs(2);
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i)
      threads.emplace_back([&, i] {
        zelk::proc::Command cmd;
        cmd.program = ZELK_MCP_DRIVER;
        cmd.cwd = home.path();
        // The environment is cleared so that HOME alone decides where the key goes, whatever
        // variables the test itself runs with.
        cmd.clear_env = true;
        cmd.env = {{"HOME", home.path().string()}, {"PATH", "/usr/bin:/bin"}};
        cmd.stdin_data = R"({"jsonrpc":"2.0","id":1,"method":"zelk/manifest"})" "\n";
        // If the process cannot be run, the slot stays empty and the parse of its output below
        // fails the test.
        if (auto out = zelk::proc::run(cmd)) outs[i] = *out;
      });
    for (auto& t : threads) t.join();
    std::vector<std::string> ids;
    for (const auto& out : outs) {
      auto reply = zelk::json::parse(out.out);
      ASSERT_TRUE(reply) << out.out << out.err;
      ids.push_back((*reply)["result"]["signature"]["key_id"].get<std::string>());
    }
    EXPECT_EQ(ids[0], ids[1]);
    // Agreement between the replies is not enough: the id must also be that of the stored key, or
    // later signatures would come from a different one.
    auto key = zelk_attestation::keyfile::load_signing_key(home / ".local/share/zelk/signing.key");
    ASSERT_TRUE(key);
    EXPECT_EQ(key->key_id(), ids[0]);
  }
}

// Reads a descriptor to its end.
std::string drain(int fd) {
  std::string out;
  char buf[4096];
  // A return of 0 is the end of the stream, which a pipe reports only once every copy of its write
  // end is closed. An interrupted read is repeated; other errors end the loop with what has been
  // read so far.
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) != 0;) {
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

TEST(McpProcess, WhatCodeOrAChildPrintsOnDescriptorOneReachesStandardError) {
  zelk_test::TempDir dir;
  int in[2], out[2], err[2];
  ASSERT_EQ(::pipe(in), 0);
  ASSERT_EQ(::pipe(out), 0);
  ASSERT_EQ(::pipe(err), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    // The child drops the original descriptors after copying them. A kept copy of `in[1]` would
    // leave its own input open for good, and the server would not see the end.
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) ::close(fd);
    struct stat reply_pipe{};
    ::fstat(1, &reply_pipe);
    // In-process code and a child process print on descriptor 1 once the
    // server has taken the reply stream over (or after 10 s regardless, so a
    // server that kept it fails the test instead of hanging it).
    std::thread([ino = reply_pipe.st_ino] {
      // The reply pipe is recognised by its inode. Descriptor 1 showing a different inode is the
      // sign that the server has moved the stream elsewhere.
      struct stat now{};
      for (int i = 0; i < 10000 && ::fstat(1, &now) == 0 && now.st_ino == ino; ++i) ::usleep(1000);
      // What these print is what the test reads on standard error; a failed
      // write shows there as missing text.
      (void)!::write(1, "printed by code\n", 16);
      (void)!std::system("echo printed by a child; cat");
    }).detach();
    McpContext ctx = context_in(dir.path(), dir.path());
    ::_exit(serve_process_stdio(ctx));
  }
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  // Wait until both have printed, then ask for one reply and end the input.
  std::string errors;
  char buf[256];
  // The limit is longer than the child's own 10 s fallback, so a server that never takes over
  // descriptor 1 is still observed printing.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // The request is held back until both texts have arrived. Ending the input earlier could let the
  // server exit before the prints were made.
  while (errors.find("printed by a child\n") == std::string::npos) {
    pollfd pfd{err[0], POLLIN, 0};
    if (std::chrono::steady_clock::now() > deadline || ::poll(&pfd, 1, 100) < 0) break;
    // After a poll that timed out there is nothing to read; going round again checks the deadline
    // instead of blocking in `read`.
    if (!(pfd.revents & (POLLIN | POLLHUP))) continue;
    ssize_t n = ::read(err[0], buf, sizeof buf);
    if (n <= 0) break;
    errors.append(buf, static_cast<std::size_t>(n));
  }
  EXPECT_NE(errors.find("printed by a child\n"), std::string::npos) << errors;
  const std::string ping = "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}\n";
  ASSERT_EQ(::write(in[1], ping.data(), ping.size()), static_cast<ssize_t>(ping.size()));
  ::close(in[1]);
  // Returns when the server has exited and its end of the pipe is closed, so this also waits for
  // the shutdown.
  const std::string replies = drain(out[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // Adds what was printed after the loop above stopped, so the comparison below sees the whole of
  // standard error.
  errors += drain(err[0]);
  ::close(out[0]);
  ::close(err[0]);
  // The reply stream must hold this one line and nothing else; a stray print on it would break the
  // protocol for the client.
  EXPECT_EQ(replies, "{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{}}\n");
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  // The child's `cat` runs before the ping is sent. Had it inherited the request pipe, it could
  // have swallowed the request and echoed it here.
  EXPECT_EQ(errors, "printed by code\nprinted by a child\n") << "the child's `cat` read /dev/null";
}

TEST(McpProcess, AClosedReplyStreamEndsTheServerWithoutASignal) {
  zelk_test::TempDir dir;
  int in[2], out[2], err[2];
  ASSERT_EQ(::pipe(in), 0);
  ASSERT_EQ(::pipe(out), 0);
  ASSERT_EQ(::pipe(err), 0);
  // The client is gone before the first reply: nobody reads the reply stream.
  ::close(out[0]);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  // SIGPIPE goes back to its default action first, as an ignored signal would be inherited from
  // the parent. With the default, a server that does nothing about it is killed by its first
  // write.
  if (pid == 0) {
    ::signal(SIGPIPE, SIG_DFL);
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    for (int fd : {in[0], in[1], out[1], err[0], err[1]}) ::close(fd);
    McpContext ctx = context_in(dir.path(), dir.path());
    // Replaces the /dev/null descriptor from `context_in`, since the write error has to arrive on
    // the pipe the test reads.
    ctx.err_fd = 2;
    ::_exit(serve_process_stdio(ctx));
  }
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  const std::string ping = "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}\n";
  ASSERT_EQ(::write(in[1], ping.data(), ping.size()), static_cast<ssize_t>(ping.size()));
  ::close(in[1]);
  // Standard error is read to its end before waiting for the child, so the child cannot block on a
  // full pipe.
  const std::string errors = drain(err[0]);
  ::close(err[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // The exit code is left open; what counts is a normal exit rather than death by a signal.
  EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  EXPECT_TRUE(errors.starts_with("MCP write error: ")) << errors;
}

TEST(McpLines, SplitsAtLineFeedsAndCapsEachLine) {
  // Cap 4; each case feeds its chunks in order, then ends the input. An
  // over-long line shows as "!".
  struct Case {
    std::vector<std::string> chunks;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {{"ab\ncd\n"}, {"ab", "cd"}},
      {{"a", "b", "\n", "c"}, {"ab", "c"}},  // split across reads; the last line needs no line feed
      {{"\n\n"}, {"", ""}},
      {{"abcd\n"}, {"abcd"}},                             // exactly the cap
      {{"abcde\nok\n"}, {"!", "ok"}},                     // one over, inside one read
      {{"ab", "cde", "fgh", "\nok"}, {"!", "ok"}},        // over the cap across reads, then the next line
      {{"abc", "de\n"}, {"!"}},                           // the end arrives in the read that passes the cap
      {{"abcdefgh"}, {"!"}},                              // over-long and cut off by the end of input
      {{"abcdefgh", "ij\nx\nyz"}, {"!", "x", "yz"}},
  };
  for (const auto& c : cases) {
    LineReader reader(4);
    std::vector<std::string> got;
    const LineReader::Sink sink = [&](std::string_view line, bool too_long) {
      // An over-long line reaches the sink once with the flag set, however many chunks it spans.
      // Its text is not compared.
      got.push_back(too_long ? "!" : std::string(line));
    };
    for (const auto& chunk : c.chunks) {
      reader.feed(chunk, sink);
      // The bound holds after each chunk, also in the middle of an over-long line: after "ab" and
      // "cde" five bytes have come in, yet no more than four may be kept.
      EXPECT_LE(reader.held(), 4u);
    }
    // Delivers a last line that had no line feed, and must leave nothing held afterwards.
    reader.finish(sink);
    EXPECT_EQ(got, c.lines) << ::testing::PrintToString(c.chunks);
    EXPECT_EQ(reader.held(), 0u);
  }
}

// The peak resident memory of a live process, in bytes.
std::size_t peak_rss(pid_t pid) {
  // The kernel gives the value in kB after the 6 characters of the label. `stoull` skips the
  // spaces before the number and stops at the unit. A process that has already exited has no such
  // line and gives 0, so this must be called while the child runs.
  const std::string status = zelk_test::read_text("/proc/" + std::to_string(pid) + "/status");
  const auto at = status.find("VmHWM:");
  if (at == std::string::npos) return 0;
  return std::stoull(status.substr(at + 6)) * 1024;
}

// Reads from `fd` until it holds `n` lines (or the stream ends).
std::vector<std::string> read_lines(int fd, std::size_t n) {
  // One read may bring more than `n` lines, and all complete ones are returned. An unfinished line
  // is dropped on return, so callers ask for as many lines as they have replies outstanding.
  std::vector<std::string> lines;
  std::string buf;
  char chunk[4096];
  while (lines.size() < n) {
    const ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    buf.append(chunk, static_cast<std::size_t>(got));
    for (std::size_t nl; (nl = buf.find('\n')) != std::string::npos;) {
      lines.push_back(buf.substr(0, nl));
      buf.erase(0, nl + 1);
    }
  }
  return lines;
}

bool write_all(int fd, std::string_view data) {
  // A pipe may take only part of the data, so the view is moved past what was written and the rest
  // is tried again. False means the data did not go out whole.
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

TEST(McpProcess, AQuarterGigabyteLineIsAnsweredWithAParseErrorInBoundedMemory) {
  zelk_test::TempDir dir;
  int in[2], out[2];
  // With close-on-exec the originals vanish at `execve`, while the copies made by `dup2` on 0 and
  // 1 do not inherit the flag. The child therefore needs no list of closes.
  ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  // The strings and arrays are built before the fork, so the child makes only plain system calls
  // until it runs the driver.
  const std::string home = "HOME=" + dir.path().string();
  const char* argv[] = {ZELK_MCP_DRIVER, nullptr};
  const char* envp[] = {home.c_str(), "ZELK_TELEMETRY_OPTOUT=1", nullptr};
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::dup2(::open("/dev/null", O_WRONLY), 2);
    ::chdir(dir.path().c_str());
    ::execve(argv[0], const_cast<char* const*>(argv), const_cast<char* const*>(envp));
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  ASSERT_TRUE(write_all(in[1], "{\"jsonrpc\":\"2.0\",\"id\":0,\"method\":\"ping\"}\n"));
  // Waiting for the first answer makes sure that start-up is over, so its memory is already part
  // of the `before` value.
  ASSERT_EQ(read_lines(out[0], 1), std::vector<std::string>{"{\"jsonrpc\":\"2.0\",\"id\":0,\"result\":{}}"});
  const std::size_t before = peak_rss(pid);

  // A well-formed request whose one line is 256 MiB long, streamed through
  // the pipe, then an ordinary request.
  const std::size_t total = std::size_t{256} << 20;
  const std::string head = "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\",\"params\":{\"pad\":\"";
  const std::string tail = "\"}}\n";
  ASSERT_TRUE(write_all(in[1], head));
  const std::string pad(std::size_t{1} << 20, 'a');
  // `sent` starts with the size of head and tail, so the finished line, line feed included, is
  // exactly 268435456 bytes. The last piece is shortened to fit.
  for (std::size_t sent = head.size() + tail.size(); sent < total; sent += pad.size())
    ASSERT_TRUE(write_all(in[1], std::string_view(pad).substr(0, std::min(pad.size(), total - sent))));
  ASSERT_TRUE(write_all(in[1], tail));
  ASSERT_TRUE(write_all(in[1], "{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"ping\"}\n"));
  // Two replies for two requests: the second shows that reading resumed at the line after the
  // over-long one.
  const auto replies = read_lines(out[0], 2);
  // Measured before the input is closed, while the server is still running and its status can be
  // read.
  const std::size_t after = peak_rss(pid);
  ::close(in[1]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ::close(out[0]);

  // The error carries a null id although the long request had id 1, because that line is given up
  // without being parsed.
  EXPECT_EQ(replies, (std::vector<std::string>{
                         "{\"jsonrpc\":\"2.0\",\"id\":null,\"error\":{\"code\":-32700,\"message\":\"Parse error\"}}",
                         "{\"jsonrpc\":\"2.0\",\"id\":2,\"result\":{}}"}));
  // The line is never held whole: the peak grows by the cap's order, not the line's.
  EXPECT_LT(after - before, std::size_t{96} << 20) << "peak before " << before << ", after " << after;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
