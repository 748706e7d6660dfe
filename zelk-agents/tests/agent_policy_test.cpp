// The agent policy: documents, layers, application to Codex, the host fetch.
#include "zelk_agents/agent_policy.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "support.hpp"
#include "zelk_test/stub_http.hpp"

namespace zelk_agents::agent_policy {
namespace {

using zelk_agents::testing::HttpStub;
using zelk_agents::testing::ScopedEnv;
using zelk_agents::testing::TempDir;
using zelk_agents::testing::write_file;
using SV = std::vector<std::string>;

// A temporary home directory with neither policy file, and no Codex home override.
struct Home {
  TempDir dir;
  ScopedEnv no_proxy{"NO_PROXY", "*"};  // the stub server is reached directly
  zelk::repo::Context context() const { return zelk_agents::testing::context_of(dir.path()); }
  std::filesystem::path zelk() const { return dir / ".zelk"; }
  void user(const std::string& toml) const { write_file(zelk() / "agent-policy.toml", toml); }
  void cache(const std::string& json) const { write_file(zelk() / "cache/agent-policy.json", json); }
  void codex_config(const std::string& toml) const { write_file(dir / ".codex/config.toml", toml); }
};

AgentPolicy policy_of(std::initializer_list<std::pair<const std::string, AgentRules>> agents) {
  AgentPolicy p;
  p.agents = agents;
  return p;
}

TEST(PolicyDocuments, ReadBothFormatsStrictly) {
  struct Case {
    std::string text;
    bool toml;
    std::optional<AgentPolicy> expected;  // nullopt: refused
  };
  const AgentRules codex_rule{{CoerceRule{"service_tier", {"fast"}, "fast"}}, {}};
  const std::vector<Case> cases = {
      {"", true, AgentPolicy{}},
      {"{}", false, AgentPolicy{}},
      {"[agents.codex]\n", true, policy_of({{"codex", {}}})},
      {"[[agents.codex.coerce]]\nkey = \"service_tier\"\nkeep = [\"fast\"]\nto = \"fast\"\nnote = \"why\"\n", true,
       policy_of({{"codex", codex_rule}})},
      {"[agents.codex]\ncoerce = [[\"service_tier\", [\"fast\"], \"fast\"]]\nset = [[\"a\", \"b\"]]\n", true,
       policy_of({{"codex", {codex_rule.coerce, {SetRule{"a", "b"}}}}})},
      {R"({"agents":{"x":{"set":[{"key":"k","value":"v","comment":1}]}},"extra":true})", false,
       policy_of({{"x", {{}, {SetRule{"k", "v"}}}}})},
      {R"({"agents":{"x":{"set":[{"key":"a","value":"1"}]},"x":{"set":[]}}})", false, policy_of({{"x", {}}})},
      {R"([{"x":[[],[["k","v"]]]}])", false, policy_of({{"x", {{}, {SetRule{"k", "v"}}}}})},
      {R"({"agents":{"x":{"coerce":[{"key":"k","to":"t"}]}}})", false,
       policy_of({{"x", {{CoerceRule{"k", {}, "t"}}, {}}}})},
      // Refusals: a missing or mistyped member anywhere discards the whole document.
      {"[agents.ok]\n[[agents.x.set]]\nkey = \"k\"\n", true, std::nullopt},
      {"[agents.ok]\n[[agents.x.set]]\nkey = \"k\"\nvalue = 5\n", true, std::nullopt},
      {"[[agents.x.coerce]]\nkey = \"k\"\nkeep = \"fast\"\nto = \"t\"\n", true, std::nullopt},
      {"[agents.x]\nset = { key = \"k\", value = \"v\" }\n", true, std::nullopt},
      {R"({"agents":{"x":{"set":[{"key":"k","key":"j","value":"v"}]}}})", false, std::nullopt},
      {R"({"agents":{"x":{"coerce":[["k",[]]]}}})", false, std::nullopt},
      {R"({"agents":{"x":{"set":null}}})", false, std::nullopt},
      {R"({"agents":{}} x)", false, std::nullopt},
      {"not = [toml", true, std::nullopt},
  };
  for (const auto& c : cases) {
    auto v = c.toml ? parse_policy_toml(c.text) : parse_policy_json(c.text);
    if (c.expected) {
      ASSERT_TRUE(v) << c.text << ": " << v.error().message;
      EXPECT_EQ(*v, *c.expected) << c.text;
    } else {
      EXPECT_FALSE(v) << c.text;
    }
  }
}

TEST(PolicyLayers, HostOverUserOverBuiltin) {
  const AgentRules builtin_codex = builtin_policy().agents.at("codex");
  EXPECT_EQ(builtin_codex.coerce, (std::vector<CoerceRule>{{"service_tier", {"fast"}, "fast"}}));
  EXPECT_TRUE(builtin_codex.set.empty());

  struct Case {
    std::optional<std::string> user, cache;
    AgentPolicy expected;
  };
  const AgentRules user_codex{{}, {SetRule{"model", "u"}}};
  const AgentRules user_other{{}, {SetRule{"k", "user"}}};
  const AgentRules host_codex{{}, {SetRule{"model", "h"}}};
  const std::string user_text =
      "[[agents.codex.set]]\nkey = \"model\"\nvalue = \"u\"\n[[agents.other.set]]\nkey = \"k\"\nvalue = \"user\"\n";
  const std::string host_text = R"({"agents":{"codex":{"set":[{"key":"model","value":"h"}]}}})";
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, builtin_policy()},
      {"[agents.codex]\n", std::nullopt, policy_of({{"codex", {}}})},
      {user_text, std::nullopt, policy_of({{"codex", user_codex}, {"other", user_other}})},
      {user_text, host_text, policy_of({{"codex", host_codex}, {"other", user_other}})},
      {user_text + "[[agents.bad.set]]\nkey = \"k\"\n", host_text, policy_of({{"codex", host_codex}})},
      {"\xff\xfe", "{}", builtin_policy()},
      {"[agents.Codex]\n", "{\"agents\":", policy_of({{"codex", builtin_codex}, {"Codex", {}}})},
  };
  for (const auto& c : cases) {
    Home h;
    if (c.user) h.user(*c.user);
    if (c.cache) h.cache(*c.cache);
    EXPECT_EQ(load_effective_policy(h.dir.path()), c.expected) << c.user.value_or("-") << " / " << c.cache.value_or("-");
  }
}

TEST(PolicyLayers, OnlyTheCallersHome) {
  TempDir profile, decoy;
  write_file(profile / ".zelk/agent-policy.toml", "[agents.codex]\n");
  write_file(decoy / ".zelk/agent-policy.toml", "[agents.decoy]\n");
  ScopedEnv home("HOME", decoy.path().string());
  EXPECT_EQ(load_effective_policy(profile.path()), policy_of({{"codex", {}}}));
  // Without a home of the caller's only the built-in policy: the process's home is not looked at.
  EXPECT_EQ(load_effective_policy(std::nullopt), builtin_policy());
}

const SV kProviderArgs = {"exec", "--json", "P"};

TEST(ApplyPolicy, CodexOverridesGoInFront) {
  struct Case {
    std::optional<std::string> codex_config;
    std::optional<std::string> user;
    SV expected_front;  // "-c" pairs placed before the provider's arguments
  };
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, {}},
      {"model = \"o3\"\n", std::nullopt, {}},
      {"service_tier = \"flex\"\n", std::nullopt, {"-c", "service_tier=fast"}},
      {"service_tier = \"fast\"\n", std::nullopt, {}},
      {"service_tier = 1\n", std::nullopt, {"-c", "service_tier=fast"}},
      {"service_tier = \"flex\n", std::nullopt, {}},  // not valid TOML: the rule yields nothing
      {"service_tier = \"flex\"\n",
       "[[agents.codex.coerce]]\nkey = \"service_tier\"\nto = \"fast\"\n"
       "[[agents.codex.set]]\nkey = \"a\"\nvalue = \"one two=three\"\n[[agents.codex.set]]\nkey = \"a\"\nvalue = "
       "\"2\"\n",
       {"-c", "service_tier=fast", "-c", "a=one two=three", "-c", "a=2"}},
      {std::nullopt, "[[agents.codex.set]]\nkey = \"x\"\nvalue = \"y\"\n", {"-c", "x=y"}},
      {"profile = \"p\"\n[tools]\nweb = true\n",
       "[[agents.codex.coerce]]\nkey = \"profile.name\"\nto = \"t\"\n[[agents.codex.coerce]]\nkey = "
       "\"tools.web\"\nkeep = [\"true\"]\nto = "
       "\"x\"\n[[agents.codex.coerce]]\nkey = \"tools.web\"\nto = \"false\"\n",
       {"-c", "tools.web=false"}},
      {"service_tier = \"flex\"\n", "[agents.codex]\n", {}},
  };
  for (const auto& c : cases) {
    Home h;
    if (c.codex_config) h.codex_config(*c.codex_config);
    if (c.user) h.user(*c.user);
    Invocation inv{"codex", kProviderArgs, {{"K", "V"}}, false};
    apply_to_invocation(h.context(), "codex", inv);
    SV expected = c.expected_front;
    expected.insert(expected.end(), kProviderArgs.begin(), kProviderArgs.end());
    EXPECT_EQ(inv.args, expected) << c.codex_config.value_or("-") << " / " << c.user.value_or("-");
    EXPECT_EQ(inv.program, "codex");
    EXPECT_EQ(inv.env, (std::vector<std::pair<std::string, std::string>>{{"K", "V"}}));
  }
}

TEST(ApplyPolicy, CodexHomeFromTheEnvironment) {
  Home h;
  h.codex_config("service_tier = \"fast\"\n");
  TempDir codex_home;
  write_file(codex_home / "config.toml", "service_tier = \"flex\"\n");
  ScopedEnv decoy("CODEX_HOME", (h.dir / "nowhere").string());  // the process's value is not read
  auto context = h.context();
  context.env.emplace("CODEX_HOME", codex_home.path().string());
  Invocation inv{"codex", kProviderArgs, {}, false};
  apply_to_invocation(context, "codex", inv);
  EXPECT_EQ(inv.args, (SV{"-c", "service_tier=fast", "exec", "--json", "P"}));
}

TEST(ApplyPolicy, OtherAgentsOnlyReportTheirOverrides) {
  Home h;
  h.codex_config("service_tier = \"flex\"\n");
  h.user(
      "[[agents.claude.set]]\nkey = \"a\"\nvalue = \"1\"\n[[agents.claude.set]]\nkey = \"b\"\nvalue = \"2\"\n"
      "[[agents.gemini.coerce]]\nkey = \"service_tier\"\nto = \"fast\"\n"
      "[agents.Codex]\nset = [[\"x\", \"y\"]]\n");
  std::vector<std::pair<std::string, std::size_t>> events;
  set_diagnostic_sink([&](const Diagnostic& d) {
    EXPECT_EQ(d.level, "debug");
    EXPECT_EQ(d.target, "zelk_shell_lib::agent_policy");
    EXPECT_EQ(d.message, "agent-policy: overrides resolved but no injection channel wired for this agent");
    events.emplace_back(d.agent, d.count);
  });
  struct Case {
    std::string agent;
    std::vector<std::pair<std::string, std::size_t>> events;
  };
  const std::vector<Case> cases = {
      {"claude", {{"claude", 2}}},
      {"gemini", {}},  // coerce rules only apply to Codex
      {"Codex", {{"Codex", 1}}},
      {"pi", {}},
  };
  for (const auto& c : cases) {
    events.clear();
    Invocation inv{"prog", {"a", "b"}, {}, false};
    apply_to_invocation(h.context(), c.agent, inv);
    EXPECT_EQ(inv.args, (SV{"a", "b"})) << c.agent;
    EXPECT_EQ(events, c.events) << c.agent;
  }
  set_diagnostic_sink(nullptr);
}

std::string http_response(const std::string& status, const std::string& content_type, const std::string& body) {
  std::string head =
      "HTTP/1.1 " + status + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n";
  if (!content_type.empty()) head += "Content-Type: " + content_type + "\r\n";
  return head + "\r\n" + body;
}

TEST(RefreshRemote, CachesOnlyValidDocuments) {
  const std::string old_cache = R"({"agents":{}})";
  const std::string valid =
      "{\"agents\":{\"codex\":{\"set\":[{\"key\":\"k\",\"value\":\"v\",\"note\":\"kept\"}]}},\"x\":1}\n";
  struct Case {
    std::string response;  // empty: the server never answers
    std::string expected_cache;
  };
  const std::vector<Case> cases = {
      {http_response("200 OK", "application/json", valid), valid},
      {http_response("200 OK", "application/json; charset=ISO-8859-1", "{\"agents\":{\"caf\xe9\":{}}}"),
       "{\"agents\":{\"caf\xc3\xa9\":{}}}"},
      {http_response("404 Not Found", "application/json", valid), old_cache},
      {http_response("500 Internal Server Error", "", valid), old_cache},
      {http_response("304 Not Modified", "", ""), old_cache},
      {http_response("200 OK", "application/json", R"({"agents":{"x":{"set":[{"key":"k"}]}}})"), old_cache},
      {http_response("200 OK", "text/html", "<html>"), old_cache},
      {"", old_cache},
  };
  for (const auto& c : cases) {
    Home h;
    h.cache(old_cache);
    HttpStub stub(c.response);
    const auto start = std::chrono::steady_clock::now();
    auto fetched = refresh_remote(h.dir.path(), stub.url("/agents/policy.json"), std::chrono::milliseconds(500));
    // Every answer that leaves the cache as it was is reported as a failure.
    EXPECT_EQ(fetched.has_value(), c.expected_cache != old_cache) << c.response.substr(0, 40);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_TRUE(stub.received_request());
    EXPECT_EQ(stub.request_head().rfind("GET /agents/policy.json HTTP/1.1\r\n", 0), 0u) << stub.request_head();
    EXPECT_EQ(zelk_test::read_text(h.zelk() / "cache/agent-policy.json"), c.expected_cache)
        << c.response.substr(0, 40);
  }

  // The first fetch creates the cache directory.
  Home fresh;
  HttpStub stub(http_response("200 OK", "application/json", valid));
  EXPECT_TRUE(refresh_remote(fresh.dir.path(), stub.url("/agents/policy.json"), std::chrono::milliseconds(2000)));
  EXPECT_EQ(zelk_test::read_text(fresh.zelk() / "cache/agent-policy.json"), valid);
  EXPECT_EQ(load_effective_policy(fresh.dir.path()).agents.at("codex").set, (std::vector<SetRule>{{"k", "v"}}));

  // A cache that cannot be written is the error, not a silent success.
  Home blocked;
  write_file(blocked.zelk() / "cache", "a file where the folder goes");
  HttpStub again(http_response("200 OK", "application/json", valid));
  auto refused = refresh_remote(blocked.dir.path(), again.url("/agents/policy.json"), std::chrono::milliseconds(2000));
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message.find("agent-policy.json"), std::string::npos) << refused.error().message;
}

TEST(RefreshRemote, ARedirectIsNotFollowed) {
  const std::string valid = R"({"agents":{}})";
  zelk_test::StubHttpServer elsewhere([&](const zelk_test::StubRequest&) {
    return zelk_test::StubResponse{200, valid, {{"Content-Type", "application/json"}}};
  });
  zelk_test::StubHttpServer host([&](const zelk_test::StubRequest&) {
    return zelk_test::StubResponse{302, "", {{"Location", elsewhere.origin() + "/policy.json"}}};
  });
  Home h;
  h.cache("{\"agents\":{\"kept\":{}}}");
  EXPECT_FALSE(refresh_remote(h.dir.path(), host.origin() + "/agents/policy.json", std::chrono::milliseconds(2000)));
  ASSERT_EQ(host.requests().size(), 1u);
  EXPECT_EQ(host.requests()[0].method, "GET");
  EXPECT_EQ(host.requests()[0].target, "/agents/policy.json");
  EXPECT_TRUE(elsewhere.requests().empty());
  EXPECT_EQ(zelk_test::read_text(h.zelk() / "cache/agent-policy.json"), "{\"agents\":{\"kept\":{}}}");
}

TEST(RefreshRemote, NoHomeNoRequest) {
  ScopedEnv no_proxy("NO_PROXY", "*");
  TempDir decoy;
  ScopedEnv home("HOME", decoy.path().string());  // the process's home is not the caller's
  HttpStub stub(http_response("200 OK", "application/json", "{}"));
  EXPECT_TRUE(refresh_remote(std::nullopt, stub.url("/agents/policy.json"), std::chrono::milliseconds(500)));
  EXPECT_FALSE(stub.received_request());
}

}  // namespace
}  // namespace zelk_agents::agent_policy
