// The terminal form of the checkout board, from control-plane records.

#include <gtest/gtest.h>

#include <sstream>

#include "worktree/worktrees_cmd/worktrees_cmd.hpp"
#include "zelk/json.hpp"

namespace {

using zelk::Json;

// Compares the plain text render_board writes for hand-built boards with the expected layout,
// spacing and blank lines included. Colour is off and the clock is fixed at this value, so ages
// come out the same on each run. The builders supply records with quiet defaults, a test overrides
// the members it is about, and render captures the stream as one string.
constexpr std::uint64_t kNow = 1'000'000;

std::string render(const Json& board, bool all) {
  std::ostringstream out;
  zelk::worktrees_cmd::render_board(board, all, kNow, false, out);
  return out.str();
}

// The defaults describe a checkout the short listing hides: no agents, no unread messages, and not
// here, locked or missing. Members of `extra` replace them, which is how a test makes a card
// visible.
Json card(std::string token, Json extra = Json::object()) {
  Json c = {{"name", token}, {"path", "/r/" + token}, {"head", "abc123"}, {"branch", "feat/" + token},
            {"is_main", false}, {"missing", false}, {"locked", false}, {"dirty_files", 0}, {"ahead", 0},
            {"behind", 0}, {"token", token}, {"agents", Json::array()}, {"events", Json::array()},
            {"inbox", 0}, {"is_here", false}};
  c.update(extra);
  return c;
}

// `beat` is an absolute time in seconds, so kNow - 300 gives an age of 5m. Claims are pairs with
// the file first and the function second.
Json agent(std::string id, bool alive, std::uint64_t beat, std::vector<std::pair<std::string, std::string>> claims = {}) {
  Json cl = Json::array();
  for (auto& [file, fn] : claims) cl.push_back({{"file_path", file}, {"function_name", fn}, {"claimed_at", 0}});
  return {{"session_id", "s-" + id}, {"agent_id", id}, {"pid", 1}, {"alive", alive}, {"last_heartbeat", beat},
          {"claims", cl}, {"zones", Json::array()}};
}

Json board(Json cards, Json extra = Json::object()) {
  Json b = {{"root", "/r"}, {"trunk", "main"}, {"here", "main"}, {"worktrees", cards},
            {"contention", Json::array()}, {"stranded", Json::array()}, {"messages", Json::array()}};
  b.update(extra);
  return b;
}

// Built by appending because this character takes several bytes in UTF-8, so std::string's repeat
// constructor cannot make it. The 66 must match the count in render_board.
const std::string kRule = [] {
  std::string r;
  for (int i = 0; i < 66; ++i) r += "─";
  return r;
}();

TEST(RenderBoard, AnEmptyBoardIsItsHeaderAndContentionLine) {
  // Zero takes the plural. The three closing newlines end the contention line, leave a blank line
  // after it and finish the board.
  EXPECT_EQ(render(board(Json::array()), false),
            "\n  🌳 Worktrees   /r\n  0 checkouts  ·  0 agents live  ·  trunk main\n  " + kRule +
                "\n  ✔  no two agents are holding the same symbol\n\n\n");
}

TEST(RenderBoard, CardsAgentsAndWhatIsHidden) {
  // The null branch gives the `detached @ abc123` heading, and ahead 1 with behind 0 still prints
  // both arrows.
  Json here = card("main", {{"is_here", true}, {"branch", nullptr}, {"dirty_files", 2}, {"ahead", 1}});
  Json a = agent("codex", true, kNow - 300,
                 {{"a.py", "one"}, {"a.py", "two"}, {"a.py", "three"}, {"a.py", "four"}, {"a.py", "five"}});
  a["zones"] = Json::array({{{"zone_id", "z"}, {"session_id", "s"}, {"patterns", {"src/**", "lib/*"}}, {"mode", "Block"}}});
  // A heartbeat 50 seconds in the future must read as 0s, and a 14-character name overflows the
  // 10-wide column uncut.
  here["agents"] = Json::array({a, agent("a-very-long-id", false, kNow + 50)});
  // The first event has a symbol and a file, and the symbol wins; the second has neither and shows
  // a dash.
  here["events"] = Json::array({{{"actor", "ann"}, {"kind", "editing"}, {"symbol", "parse"}, {"file", "src/a.py"}},
                                {{"actor", "bob"}, {"kind", "committed"}}});
  // Uncommitted files alone do not make a card visible, so `quiet` and `idle` are the two hidden
  // checkouts and `quiet` is the one with uncommitted work.
  Json quiet = card("quiet", {{"dirty_files", 3}});
  Json locked = card("kept", {{"locked", true}, {"inbox", 2}});
  const Json b = board(Json::array({here, locked, quiet, card("idle")}));
  const std::string shown = render(b, false);
  const std::string cards =
      "  ▸ main  detached @ abc123\n"
      "      2 files uncommitted  ·  ↑1 ↓0\n"
      "      ● codex       one, two, three, four +1  5m ago\n"
      "          ▣ src/**, lib/*  block\n"
      "      ○ a-very-long-id  holding nothing  0s ago\n"
      "      ✎ parse  ann\n"
      "      ✔ —  bob\n\n"
      "    kept  feat/kept\n"
      "      locked  ·  2 unread\n"
      "      no agent working here\n\n";
  EXPECT_NE(shown.find("  4 checkouts  ·  1 agent live  ·  trunk main\n"), std::string::npos) << shown;
  EXPECT_NE(shown.find("\n\n" + cards + "  +2 unattended checkouts  nobody working there, 1 checkout with uncommitted "
                                        "work — `zelk worktrees list --all` lists them\n\n\n"),
            std::string::npos)
      << shown;
  const std::string everything = render(b, true);
  EXPECT_EQ(everything.find("unattended"), std::string::npos);
  EXPECT_NE(everything.find("    quiet  feat/quiet\n      3 files uncommitted\n      no agent working here\n\n"),
            std::string::npos)
      << everything;
}

TEST(RenderBoard, ContentionStrandedAndMessages) {
  auto holder = [](std::string wt, std::string agent, std::string session, bool alive) {
    return Json{{"worktree", wt}, {"agent", agent}, {"session", session}, {"alive", alive}};
  };
  // Both holders of `parse` are codex in main, so session tails must tell them apart. The holders
  // of `emit` differ already, so their sessions stay out of the text.
  Json contention = Json::array(
      {{{"file", "src/a.py"}, {"function", "parse"}, {"cross_worktree", false},
        {"holders", {holder("main", "codex", "session-0001-aaaaaaaa", true), holder("main", "codex", "s2", false)}}},
       {{"file", "src/b.py"}, {"function", "emit"}, {"cross_worktree", true},
        {"holders", {holder("main", "codex", "session-1", true), holder("auckland", "claude", "session-2", true)}}}});
  Json stranded = Json::array({agent("ghost", false, 10, {{"x.py", "f"}})});
  stranded[0]["worktree"] = "gone-tree";
  Json messages = Json::array();
  // One character over the 60 that are shown, to prove the cut.
  const std::string long_text(61, 'x');
  messages.push_back({{"from_agent", "ann"}, {"content", long_text}, {"timestamp", kNow - 7200}, {"to_worktree", "auckland"}});
  messages.push_back({{"from_agent", "bob"}, {"content", "hi"}, {"timestamp", kNow - 59}, {"to_session", "cli-main-123456789"}});
  // These bring the list to six messages, so the last one, m3, must be dropped.
  for (int i = 0; i < 4; ++i) messages.push_back({{"from_agent", "cy"}, {"content", "m" + std::to_string(i)}, {"timestamp", kNow}});
  const std::string out = render(board(Json::array({card("main", {{"is_here", true}})}),
                                       {{"contention", contention}, {"stranded", stranded}, {"messages", messages}}),
                                 false);
  EXPECT_NE(out.find("  ⚡ contention  (2 symbols)\n"
                     "      parse  src/a.py  same checkout\n"
                     "          main codex aaaaaaaa\n"
                     "          main codex s2 (process gone)\n"
                     "      emit  src/b.py  across checkouts\n"
                     "          main codex\n"
                     "          auckland claude\n\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("\n  ⚠ stranded  claims held from a checkout git no longer lists\n"
                     "      gone-tree  ghost  1 symbol held\n"
                     "      release them with `zelk sentinel release --session <id>`\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("\n  recent messages\n      2h    ann → auckland  " + std::string(60, 'x') + "\n"
                     "      59s   bob → cli-main-123  hi\n"
                     "      0s    cy → all  m0\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find("m3"), std::string::npos);  // five messages at most
  // The nine characters are `all`, two spaces, `m2` and two newlines, which proves that nothing
  // follows the fifth message.
  EXPECT_EQ(out.substr(out.size() - 9), "all  m2\n\n");
}

}  // namespace
