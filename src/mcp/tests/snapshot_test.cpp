/*
 * Drives the snapshot, list and rewind tools through a real server object and checks both the
 * reply text and what ends up on disk. Each test starts from a fresh Git repository, sends
 * requests through a small fixture and reads the first text block of the result. The tests also
 * share state through the files below .zelk: a call may leave claims and session records that
 * later calls in the same test depend on, so the order of calls matters. Refusals are checked
 * twice over, by the error text and by comparing the work tree before and after. Fake zone sources
 * stand in where a reply must carry warnings from other sessions or a team.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>

#include <nlohmann/json.hpp>

#include "mcp/server.hpp"
#include "mcp/tools/tools.hpp"
#include "zelk/json.hpp"
#include "zelk_test/support.hpp"

namespace {

using zelk::Json;
using namespace zelk::mcp;
namespace stdfs = std::filesystem;

// Couples a repository with a server working at its root. The server is an optional so that its
// construction can wait until the constructor body has filled in ctx; cwd, pid, HOME and err_fd
// must be set before emplace runs.
struct Repo {
  zelk_test::GitRepo repo;
  McpContext ctx;
  std::optional<McpServer> server;
  Repo() {
    ctx.cwd = repo.root();
    ctx.pid = static_cast<int>(::getpid());
    ctx.env["HOME"] = repo.home().string();
    ctx.err_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    server.emplace(ctx);
  }
  // Hands the request straight to handle_request, with no transport in between, and returns only
  // the "result" member. A tool that fails still gives a result, marked by isError, which is why
  // the tests read that flag with a default of false.
  Json call(std::string tool, Json args) {
    RpcRequest r{"2.0", "tools/call", Json(1), Json{{"name", std::move(tool)}, {"arguments", std::move(args)}}};
    return server->handle_request(r)["result"];
  }
};

// Expects at least one content block whose text is a string; get throws if the value has another
// type.
std::string first_text(const Json& r) { return r["content"][0]["text"].get<std::string>(); }

TEST(McpSnapshot, SnapshotListAndRewindOfOneFunction) {
  Repo f;
  zelk_test::ScopedCwd cwd(f.repo.root());
  zelk_test::write_text(f.repo.root() / "m.py", "def f():\n    return 1\n");
  f.repo.run_git({"add", "-A"});
  f.repo.run_git({"commit", "-qm", "one"});

  // With nothing saved yet the reply is a plain sentence and not an error; the "count:" form
  // checked further down appears once snapshots exist.
  Json none = f.call("zelk_snapshot_list", Json::object());
  EXPECT_EQ(first_text(none), "No snapshots found. Use zelk_snapshot before editing files.");

  // The reason is padded with two blanks on either side and must come back trimmed between the
  // quotes.
  Json snap = f.call("zelk_snapshot", Json{{"file_path", "m.py"}, {"why", "  make f return 2  "}});
  ASSERT_FALSE(snap.value("isError", false)) << snap;
  std::string text = first_text(snap);
  EXPECT_TRUE(text.starts_with("Snapshot saved: ")) << text;
  EXPECT_NE(text.find(". File 'm.py' can now be recovered with `zelk rewind`.\nReason recorded against m.py: "
                      "\"make f return 2\""),
            std::string::npos)
      << text;
  // A reason made only of blanks counts as none, but the snapshot itself is still taken.
  Json blank = f.call("zelk_snapshot", Json{{"file_path", "m.py"}, {"why", "   "}});
  EXPECT_NE(first_text(blank).find("\nNo reason recorded for this file. Pass `why`"), std::string::npos);

  // Both snapshots count, although m.py did not change between them and the second has no reason.
  Json list = f.call("zelk_snapshot_list", Json{{"file_path", "m.py"}});
  EXPECT_TRUE(first_text(list).starts_with("count: 2")) << first_text(list);

  // The edit stays uncommitted. Rewinding f must turn "return 2" back into "return 1" in the file
  // itself, and the whole file is compared, so stray changes around the function would fail too.
  zelk_test::write_text(f.repo.root() / "m.py", "def f():\n    return 2\n");
  Json rw = f.call("zelk_rewind", Json{{"identifier", "f"}, {"file_path", "m.py"}});
  ASSERT_FALSE(rw.value("isError", false)) << rw;
  EXPECT_TRUE(first_text(rw).starts_with("Rewound 'f' in m.py from ")) << first_text(rw);
  EXPECT_EQ(zelk_test::read_text(f.repo.root() / "m.py"), "def f():\n    return 1\n");
}

// Sets up links that lead out of the work tree, one to a file and one to a directory, next to
// plain paths that do so by their spelling.
TEST(McpSnapshot, PathsLeavingTheWorkTreeAreRefusedWithNothingWritten) {
  Repo f;
  zelk_test::ScopedCwd cwd(f.repo.root());
  zelk_test::write_text(f.repo.outside() / "secret.py", "def f():\n    return 1\n");
  stdfs::create_symlink(f.repo.outside() / "secret.py", f.repo.root() / "link.py");
  stdfs::create_directories(f.repo.root() / "sub");
  stdfs::create_symlink(f.repo.outside(), f.repo.root() / "sub/out");
  const std::string outside = (f.repo.outside() / "secret.py").string();
  // Five ways out: a parent step, an absolute path, a linked file, a file below a linked
  // directory, and a path that begins inside but climbs out, since sub/../../secret.py reduces to
  // ../secret.py. The links show that comparing path text alone is not enough; the target has to
  // be resolved.
  const std::string paths[] = {"../secret.py", outside, "link.py", "sub/out/secret.py", "sub/../../secret.py"};
  // The two tools word the refusal differently, but both repeat the path exactly as it was passed,
  // not its resolved form.
  for (const std::string& p : paths) {
    Json s = f.call("zelk_snapshot", Json{{"file_path", p}, {"why", "w"}});
    EXPECT_EQ(s.value("isError", false), true) << p;
    EXPECT_TRUE(first_text(s).starts_with("Snapshot failed: " + p + " lies outside the work tree ")) << first_text(s);
    Json r = f.call("zelk_rewind", Json{{"identifier", "f"}, {"file_path", p}});
    EXPECT_EQ(r.value("isError", false), true) << p;
    EXPECT_TRUE(first_text(r).starts_with("Cannot read file: " + p + " lies outside the work tree ")) << first_text(r);
  }
  // Nothing of the tools' own: the calls leave only their session and presence records.
  for (const char* p : {".zelk/snapshots", ".zelk/edit_reasons.json", ".zelk/intent_log.jsonl", ".zelk/function_history"})
    EXPECT_FALSE(stdfs::exists(f.repo.root() / p)) << p;
  // A rewind that followed one of the links would have changed this file.
  EXPECT_EQ(zelk_test::read_text(f.repo.outside() / "secret.py"), "def f():\n    return 1\n");
  // A link that stays inside is fine.
  zelk_test::write_text(f.repo.root() / "real.py", "x = 1\n");
  stdfs::create_symlink(f.repo.root() / "real.py", f.repo.root() / "inside.py");
  EXPECT_FALSE(f.call("zelk_snapshot", Json{{"file_path", "inside.py"}}).value("isError", false));
}

}  // namespace

namespace {

// Every file below `dir` with its content, but git's own and the server's
// per-call session and presence records, which every call refreshes.
std::map<std::string, std::string> tree_of(const stdfs::path& dir) {
  // Keyed by path relative to dir, so two results compare equal only when the same regular files
  // hold the same content. Directories leave no entry of their own.
  std::map<std::string, std::string> out;
  for (auto it = stdfs::recursive_directory_iterator(dir); it != stdfs::recursive_directory_iterator(); ++it) {
    const auto rel = it->path().lexically_relative(dir);
    // .git is matched by name at any depth, the other two only at their exact place below dir.
    if (it->path().filename() == ".git" || rel == ".zelk/sessions" || rel == ".zelk/sentinel") {
      // Needed besides continue: without it the next increment would still descend into the
      // skipped directory.
      it.disable_recursion_pending();
      continue;
    }
    if (it->is_regular_file()) out[it->path().lexically_relative(dir).string()] = zelk_test::read_text(it->path());
  }
  return out;
}

// A NUL byte in a path argument would be cut short by the system's calls, so
// "src/store.py\0/../../../outside/secret.txt" passed the work-tree check as
// a whole and was read as an outside file; text that is not UTF-8 names no
// file a record can hold. Every tool with a path argument refuses both before
// its handler runs: nothing is read, nothing is written.
TEST(McpPathArguments, NulBytesAndInvalidUtf8AreRefusedByEveryToolWithAPath) {
  Repo f;
  zelk_test::ScopedCwd cwd(f.repo.root());
  zelk_test::write_text(f.repo.root() / "src/store.py", "def f():\n    return 1\n");
  zelk_test::write_text(f.repo.outside() / "outside/secret.txt", "TOP SECRET\n");
  f.repo.run_git({"add", "-A"});
  f.repo.run_git({"commit", "-qm", "one"});
  // A first call leaves the server's own per-call records in place.
  ASSERT_FALSE(f.call("zelk_snapshot_list", Json::object()).value("isError", false));
  // The NUL is appended as a char because a C string literal would end there. What stands before
  // it, src/store.py, is a real committed file, so a path cut at the NUL would name something that
  // exists.
  const std::string escape = std::string("src/store.py") + '\0' + "/../../../outside/secret.txt";
  // The byte 0xFF occurs nowhere in valid UTF-8.
  const std::string not_utf8 = "src/store\xff.py";
  // The tool and its arguments, "@" standing for the path under test.
  const std::vector<std::pair<std::string, Json>> calls = {
      {"zelk_snapshot", {{"file_path", "@"}, {"why", "w"}}},
      {"zelk_snapshot_list", {{"file_path", "@"}}},
      {"zelk_rewind", {{"identifier", "f"}, {"file_path", "@"}}},
      {"zelk_log_intent", {{"intent", "tidy"}, {"writes", {"src/ok.py", "@"}}}},
      {"zelk_gemini_skim", {{"file_path", "@"}}},
      {"zelk_gemini_read", {{"file_path", "@"}}},
      {"zelk_gemini_batch", {{"file_paths", "@"}, {"question", "q"}}},
      {"zelk_suggest_edit", {{"file_path", "@"}, {"intent", "i"}}},
      {"zelk_live_sync_push", {{"file_path", "@"}}},
      {"zelk_sentinel_release", {{"file_path", "@"}}},
      {"zelk_taste_rules", {{"file_path", "@"}}},
      {"zelk_zone_claim", {{"patterns", "@"}}},
      {"zelk_episodic_recall", {{"focus_file", "@"}}},
      {"zelk_episodic_narrate", {{"focus_file", "@"}}},
      {"zelk_episodic_recall_cloud", {{"focus_file", "@"}}},
      {"zelk_refs", {{"symbol", "f"}, {"files", {{{"path", "@"}, {"source", "def f(): pass"}}}}}},
      {"zelk_defs", {{"symbol", "f"}, {"files", {{{"path", "@"}, {"source", "def f(): pass"}}}}}},
      {"zelk_context_slice", {{"symbol", "f"}, {"file", "@"}}},
      {"zelk_graph_explain", {{"symbol", "f"}, {"file", "@"}}},
      {"zelk_radar_emit", {{"file", "@"}}},
  };
  // Walks a JSON value and swaps each string that is exactly "@" for the path. For
  // zelk_log_intent, ["src/ok.py", "@"] becomes ["src/ok.py", path], so the bad entry comes second
  // and a tool that looked at the first alone would fail. It is a std::function because the lambda
  // calls itself by name.
  std::function<Json(const Json&, const std::string&)> put = [&](const Json& v, const std::string& path) -> Json {
    if (v.is_string() && v.get<std::string>() == "@") return path;
    if (v.is_array() || v.is_object()) {
      // Works on a copy, so the table keeps its "@" for the second path. For an object the
      // iterator yields the values; the keys stay as they are.
      Json out = v;
      for (auto it = out.begin(); it != out.end(); ++it) *it = put(*it, path);
      return out;
    }
    return v;
  };
  for (const auto& [tool, args] : calls) {
    for (const auto& [path, why] : {std::pair{escape, std::string("a path may not contain a NUL byte")},
                                    std::pair{not_utf8, std::string("a path must be valid UTF-8")}}) {
      SCOPED_TRACE(tool + " " + why);
      // Taken afresh before each call, so a stray write is reported against the tool that made it.
      const auto before = tree_of(f.repo.root());
      Json r = f.call(tool, put(args, path));
      EXPECT_EQ(r.value("isError", false), true) << r;
      const std::string text = first_text(r);
      EXPECT_TRUE(text.starts_with("Invalid ")) << text;
      // The reason has to match the kind of bad path, so refusing a NUL with the UTF-8 message
      // would fail.
      EXPECT_NE(text.find(why), std::string::npos) << text;
      EXPECT_EQ(tree_of(f.repo.root()), before);
    }
  }
  for (const auto& [name, content] : tree_of(f.repo.root()))
    EXPECT_EQ(content.find("TOP SECRET"), std::string::npos) << name;
  // is_empty throws for a missing path, so the directory must exist by now and hold no entry.
  EXPECT_TRUE(stdfs::is_empty(f.repo.root() / ".zelk/snapshots"));
}

// The work-tree check itself refuses such a path too, whoever calls it.
TEST(McpPathArguments, TheWorkTreeCheckRefusesNulAndInvalidUtf8) {
  Repo f;
  const std::string nul = std::string("a.py") + '\0' + "/../../x";
  // In the second path 0xC3 opens a two-byte sequence, but the dot after it is no continuation
  // byte.
  for (const std::string& p : {nul, std::string("a\xC3.py")}) {
    // path_escape returns the reason for refusing a path, or nothing when the path is acceptable.
    // It is called here directly, without a tool or the server in between.
    auto escape = path_escape(f.ctx, p);
    ASSERT_TRUE(escape);
    EXPECT_TRUE(escape->starts_with("the file path is refused: ")) << *escape;
  }
  EXPECT_FALSE(path_escape(f.ctx, "a.py"));
}

}  // namespace

namespace {

// Reports the same hit for any file. Its patterns do not cover m.py, so the tool must pass on the
// answer without matching again, and the quote in a"b makes the reply show its escaping. The final
// true is what makes the reply say BLOCKED.
struct FakeZones : ZoneCheck {
  std::optional<ZoneHit> check_zone(const std::string&, const std::string&) override {
    return ZoneHit{"zone-1", "other", {"src/*", "a\"b"}, true};
  }
};
// Answers false with one claim for any path, which must lead to the team warning.
struct FakeTeam : TeamZones {
  std::optional<TeamZoneAnswer> check_remote_zone(const std::string&) override {
    return TeamZoneAnswer{false, {TeamClaim{"ann", "block", "auth work"}}};
  }
};

// Builds up the session step by step: a first call without one, a call that meets every kind of
// warning, then calls whose zones come from disk.
TEST(McpSnapshot, TouchesClaimsAndReportsCollisionsAndZones) {
  Repo f;
  zelk_test::ScopedCwd cwd(f.repo.root());
  zelk_test::write_text(f.repo.root() / "m.py", "def f():\n    return 1\n\ndef g():\n    return 2\n");
  // Has no functions, so it can only be claimed as a whole.
  zelk_test::write_text(f.repo.root() / "notes", "plain\n");
  // The first call has no session yet: the snapshot alone.
  Json first = f.call("zelk_snapshot", Json{{"file_path", "m.py"}});
  const std::string first_reply = first_text(first);
  // One newline means two lines: the saved message and the note that no reason was given, with no
  // warning after them.
  EXPECT_EQ(std::count(first_reply.begin(), first_reply.end(), '\n'), 1) << first_reply;

  // Another session already holds g.
  Json other = {{"session_id", "other"}, {"agent_id", "codex"}, {"pid", ::getpid()}, {"last_heartbeat", 4102444800},
                {"claims", {{{"file_path", "m.py"}, {"function_name", "g"}, {"node_id", nullptr}, {"claimed_at", 1}}}},
                {"worktree", nullptr}, {"branch", nullptr}};
  // The pid of this running process and a heartbeat far in the future let the other session pass
  // as live.
  zelk_test::write_text(f.repo.root() / ".zelk/sentinel/claims/other.json", zelk::json::dump(other));
  FakeZones zones;
  FakeTeam team;
  ToolServices services;
  // Plain pointers to locals: both fakes must outlive the calls made while these services are set.
  services.zones = &zones;
  services.team_zones = &team;
  f.server->set_services(services);
  Json r = f.call("zelk_snapshot", Json{{"file_path", "m.py"}, {"why", "split f"}});
  const std::string text = first_text(r);
  EXPECT_FALSE(r.value("isError", false));
  // Drops the first line, whose text after "Snapshot saved: " is not fixed here. The rest must
  // match exactly, including the order: reason, collision, zone, team. Only g is listed as
  // colliding, and even BLOCKED leaves isError false.
  const std::string tail = text.substr(text.find('\n') + 1);
  EXPECT_EQ(tail,
            "Reason recorded against m.py: \"split f\"\n"
            "\n⚠️ SENTINEL COLLISION: Another agent is editing the same functions:\n"
            "  - m.py::g (held by session other / agent codex)\n"
            "Coordinate with the other session to avoid conflicts.\n"
            "\n⚠️ ZONE BLOCKED: File 'm.py' is in zone 'zone-1' owned by session other. Patterns: [\"src/*\", \"a\\\"b\"]\n"
            "\n🚨 TEAM ZONE WARNING: This file is claimed by a teammate on the mothership:\n"
            "  - ann [block] auth work\n"
            "Proceed with caution — notify the zone owner via `zelk_msg_send` before making changes.");

  // Without a zone source the sentinel's own zones answer: a live zone of
  // the other session that covers the file.
  f.server->set_services({});
  // The pattern no* covers notes but not m.py, and the mode Warn gives WARNING where the fake gave
  // BLOCKED.
  zelk_test::write_text(f.repo.root() / ".zelk/sentinel/zones/zone-0000abcd.json",
                        R"({"zone_id":"zone-0000abcd","session_id":"other","patterns":["no*"],"mode":"Warn"})");
  const std::string zoned = first_text(f.call("zelk_snapshot", Json{{"file_path", "notes"}}));
  EXPECT_NE(zoned.find("\n\n⚠️ ZONE WARNING: File 'notes' is in zone 'zone-0000abcd' owned by session other. "
                       "Patterns: [\"no*\"]"),
            std::string::npos)
      << zoned;
  EXPECT_EQ(first_text(f.call("zelk_snapshot", Json{{"file_path", "m.py"}})).find("ZONE"), std::string::npos);
  // The name of this session's claims file is not known in advance, so it is found as the one that
  // is not other.json.
  std::optional<Json> own;
  for (const auto& e : stdfs::directory_iterator(f.repo.root() / ".zelk/sentinel/claims"))
    if (e.path().filename() != "other.json") own = zelk::json::parse(zelk_test::read_text(e.path())).value();
  ASSERT_TRUE(own);
  std::vector<std::string> claimed;
  for (const Json& c : (*own)["claims"]) claimed.push_back(c["file_path"].get<std::string>() + "::" +
                                                          c["function_name"].get<std::string>());
  // Repeated snapshots of m.py add no duplicates, g is claimed despite the collision, and notes
  // appears under __file__.
  EXPECT_EQ(claimed, (std::vector<std::string>{"m.py::f", "m.py::g", "notes::__file__"}));
  std::vector<stdfs::path> records;
  for (const auto& e : stdfs::directory_iterator(f.repo.root() / ".zelk/sessions")) records.push_back(e.path());
  // All calls of one server share a single session record.
  ASSERT_EQ(records.size(), 1u);
  auto rec = zelk::json::parse(zelk_test::read_text(records[0]));
  EXPECT_EQ((*rec)["files_touched"], Json::array({"m.py", "notes"}));
}

}  // namespace
