// The short todo syntax, the option splitter and the socket's place.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "derudur/approval_bridge/approval_bridge.hpp"
#include "zelk/json.hpp"

namespace {

namespace ab = zelk::approval_bridge;

TEST(ApprovalBridge, ShortTodos) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Fix login::claude", R"({"description":"Fix login","agent":"claude"})"},
      {"::", R"({"description":""})"},
      {"  Ship it  ", R"({"description":"Ship it"})"},
      {"Review:: ::ana", R"({"description":"Review","assignee":"ana"})"},
      {"a::b::c::d", R"({"description":"a","agent":"b","assignee":"c::d"})"},
  };
  for (const auto& [text, want] : cases) {
    EXPECT_EQ(zelk::json::dump(ab::to_json(ab::parse_short_todo(text))), want) << text;
  }
}

TEST(ApprovalBridge, OptionLists) {
  using L = std::vector<std::string>;
  const std::vector<std::pair<std::string, L>> cases = {
      {"a, b ,,c", {"a", "b", "c"}},
      {"red|green, blue", {"red", "green, blue"}},
      {"f(a,b), c", {"f(a,b)", "c"}},
      {R"(x\,y, z)", {"x,y", "z"}},
      {R"(a\(b, c)", {"a(b", "c"}},          // an escaped bracket does not nest
      {R"(p\q, r\)", {R"(p\q)", R"(r\)"}},   // other escapes and a final backslash stay
      {"[x|y], z", {"[x|y]", "z"}},          // a bar inside brackets does not separate
      {"a), b", {"a)", "b"}},                // a stray closer does not go below zero
      {"  ", {}},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(ab::split_options(text), want) << text;
}

TEST(ApprovalBridge, SocketPlace) {
  zelk::repo::Context ctx;
  ctx.cwd = "/work";
  EXPECT_EQ(ab::socket_path(ctx), "/work/.zelk/run/zelk-shell-mcp.sock");
  ctx.home = "/home/u";
  EXPECT_EQ(ab::socket_path(ctx), "/home/u/.zelk/run/zelk-shell-mcp.sock");
  ctx.env["ZELK_SHELL_SOCKET"] = "rel/s.sock";
  EXPECT_EQ(ab::socket_path(ctx), "rel/s.sock");
}

}  // namespace
