/*
 * Drives the command dispatcher end to end with a fake window host, a temporary home and a real
 * runtime. invoke builds a request, hands it to a Dispatcher and waits for the answer; reply is
 * the short form for names known to the table. Tests steer a command through the fixture's
 * services: objects put into state, the environment, or the flags of the window fake. A request
 * passes name lookup, then window and argument checks, then the body, and the expected texts show
 * which of these stopped it. Exceptions thrown by a body are gathered apart from its reply.
 */
#include "dispatch/dispatcher.hpp"

#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>

#include <gtest/gtest.h>

#include "dispatch/bodies.hpp"
#include "dispatch/call.hpp"
#include "dispatch/command_table.hpp"
#include "zelk/json.hpp"
#include "zelk_agents/agent_versions.hpp"
#include "zelk_blockstore/store.hpp"
#include "zelk_test/support.hpp"

namespace zelk_shell::dispatch {
namespace {

using zelk::Json;

// Window host that records the labels it is called with, under a mutex because bodies may run on
// the runtime's threads. One visible flag stands for all windows, so it fits tests that show a
// single one, and has_window knows only main.
class FakeWindows final : public WindowHost {
 public:
  bool has_window(const std::string& label) override {
    std::lock_guard lock(mutex);
    looked_up.push_back(label);
    return label == "main";
  }
  bool start_drag(const std::string& label) override {
    std::lock_guard lock(mutex);
    // A failing drag is still recorded, so tests can count attempts apart from successes.
    drags.push_back(label);
    return drag_ok;
  }
  bool show_window(const std::string& label) override {
    std::lock_guard lock(mutex);
    shown.push_back(label);
    visible = true;
    return true;
  }
  bool hide_window(const std::string& label) override {
    std::lock_guard lock(mutex);
    hidden.push_back(label);
    visible = false;
    return true;
  }
  bool window_visible(const std::string&) override { return visible; }
  std::mutex mutex;
  std::vector<std::string> looked_up, drags, shown, hidden;
  bool drag_ok = true;
  bool visible = false;
};

struct Answer {
  bool handled = false;
  bool answered_in_call = false;  // the reply came before dispatch returned
  std::optional<Reply> reply;
};

class Dispatch : public ::testing::Test {
 protected:
  Dispatch() {
    services.runtime = &runtime;
    services.windows = windows;
    services.context.cwd = dir.path();
    services.context.home = dir.path();
    // HOME is set here as well as context.home, because commands such as home_dir go by the
    // environment.
    services.context.env["HOME"] = dir.path().string();
    services.on_fault = [this](const std::string& command, const std::string& what) {
      std::lock_guard lock(fault_mutex);
      faults.push_back(command + ": " + what);
    };
  }
  // Joins before the members go: services, fault_mutex and faults are declared after runtime and
  // would be destroyed first, while a task might still use them.
  ~Dispatch() override { runtime.join(); }

  Answer invoke(std::string name, Body body = Json::object(),
                std::optional<CallingWindow> window = CallingWindow{"main", true}) {
    // The callback shares the promise, so the promise outlives invoke if a reply comes late. The
    // local copy also keeps the future unset when a refused request is destroyed; otherwise the
    // future would turn ready with a broken promise.
    auto promise = std::make_shared<std::promise<Reply>>();
    auto future = promise->get_future();
    CommandRequest req{name, std::move(body), std::move(window),
                       ReplyHandle(name, [promise](const std::string&, std::uint32_t, std::uint32_t, const Reply& r) {
                         promise->set_value(r);
                       })};
    Answer a;
    a.handled = Dispatcher(services).dispatch(std::move(req));
    // Asked without waiting, right after dispatch. For an asynchronous command it may be true or
    // false, depending on how fast the runtime's thread was.
    a.answered_in_call = future.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    // Waiting is limited to handled calls, as a refused one would block here for good.
    if (a.handled) a.reply = future.get();
    return a;
  }
  // For names in the table; an unknown one fails the test and gives a default Reply rather than
  // blocking.
  Reply reply(std::string name, Body body = Json::object()) {
    auto a = invoke(std::move(name), std::move(body));
    EXPECT_TRUE(a.handled);
    return a.reply.value_or(Reply{});
  }

  zelk_test::TempDir dir;
  zelk::runtime::Runtime runtime{2, 2};
  std::shared_ptr<FakeWindows> windows = std::make_shared<FakeWindows>();
  Services services;
  std::mutex fault_mutex;
  std::vector<std::string> faults;
};

// Every name answers, synchronous ones before dispatch returns; names with no
// body of this program answer exactly the not-built text.
TEST_F(Dispatch, EveryNameAnswersItsBodyOrTheNotBuiltTextNeverNotFound) {
  // The sends would start agent programs; they are exercised below with
  // their arguments checked first.
  std::size_t built = 0;
  for (const CommandEntry& e : kCommands) {
    // The arguments are an empty object, so a body with required keys answers with a decoding
    // error instead of doing its work.
    Answer a = invoke(std::string(e.name));
    ASSERT_TRUE(a.handled) << e.name;
    ASSERT_TRUE(a.reply) << e.name;
    if (e.kind == Kind::sync) {
      EXPECT_TRUE(a.answered_in_call) << e.name;
    }
    const std::string text = a.reply->value.is_string() ? a.reply->value.get<std::string>() : "";
    // The terminal daemon's commands start the daemon, whose program this
    // test's HOME and PATH do not hold.
    if (text != "io: zelk-pty-daemon binary not found alongside zelk-shell") {
      EXPECT_EQ(text.find("not found"), std::string::npos) << e.name;
    }
    if (find_body(e.name)) {
      ++built;
    } else {
      EXPECT_FALSE(a.reply->ok) << e.name;
      EXPECT_EQ(text, not_built_text(e)) << e.name;
    }
  }
  // Counts bodies reached through table names; a body registered under a name the table lacks
  // would make the two numbers differ.
  EXPECT_EQ(built, built_bodies().size());
  EXPECT_EQ(not_built_text(*find_command("tasks_list")), "command tasks_list is not built yet (Task tracker)");
  EXPECT_TRUE(faults.empty());
}

TEST_F(Dispatch, NamesOutsideTheTableAreRefusedUnanswered) {
  for (std::string name : {"", "abcdef", "PR_LIST", "pr_list ", "pr-list", "plugin:pr_list", "Tasks_list"}) {
    // Refusal shows in the return value alone: the reply handle stays unused, and the wording
    // comes separately from not_found_text.
    Answer a = invoke(name);
    EXPECT_FALSE(a.handled) << name;
    EXPECT_FALSE(a.answered_in_call) << name;
  }
  EXPECT_EQ(not_found_text("x_y"), "Command x_y not found");
}

TEST_F(Dispatch, ArgumentsDecodeByOneSetOfRules) {
  const std::string type_null_bool = "invalid type: null, expected a boolean";
  struct Case {
    std::string name;
    Body body;
    bool ok;
    Json value;
  };
  // The rows fix the rules and the wording. A missing key, a null and a byte payload each fail
  // differently for a required string, while null is fine for optional values such as repoRoot and
  // width. Arguments are decoded even for commands without a body: repoRoot null gets as far as
  // the not-built text, 5 does not. Commands that take no arguments accept bytes or plain text,
  // and unknown members such as extra are ignored. An integer such as 12 passes as f64.
  const std::vector<Case> cases = {
      {"terminal_profile_set_default", Json::object(), false,
       "invalid args `id` for command `terminal_profile_set_default`: command terminal_profile_set_default "
       "missing required key id"},
      {"terminal_profile_set_default", Json{{"id", nullptr}}, false,
       "invalid args `id` for command `terminal_profile_set_default`: invalid type: null, expected a string"},
      {"terminal_profile_set_default", Bytes{1, 2}, false,
       "invalid args `id` for command `terminal_profile_set_default`: command terminal_profile_set_default expected "
       "a value for key id but the IPC call used a bytes payload"},
      {"terminal_profile_set_default", Json{{"id", "x"}}, false, "unknown terminal profile: x"},
      // A body that is not an object has no members.
      {"terminal_profile_set_default", Json::array({"x"}), false,
       "invalid args `id` for command `terminal_profile_set_default`: command terminal_profile_set_default "
       "missing required key id"},
      {"integrations_jira_auto_mirror_disable", Bytes{9}, false,
       "command integrations_jira_auto_mirror_disable is not built yet (Jira mirror and Beads import)"},
      {"mcp_servers_discover_agents", Json{{"repoRoot", nullptr}}, false,
       "command mcp_servers_discover_agents is not built yet (MCP server derudument)"},
      {"mcp_servers_discover_agents", Json{{"repoRoot", 5}}, false,
       "invalid args `repoRoot` for command `mcp_servers_discover_agents`: invalid type: integer `5`, expected a "
       "string"},
      {"mcp_servers_import_discovered", Json{{"entries", Json::object()}}, false,
       "invalid args `entries` for command `mcp_servers_import_discovered`: invalid type: map, expected a sequence"},
      {"window_set_traffic_lights_hidden", Json{{"hidden", true}}, true, nullptr},
      {"window_set_traffic_lights_hidden", Json{{"hidden", false}, {"extra", 1}}, true, nullptr},
      {"window_set_traffic_lights_hidden", Json{{"hidden", nullptr}}, false,
       "invalid args `hidden` for command `window_set_traffic_lights_hidden`: " + type_null_bool},
      {"window_set_traffic_light_position", Json{{"x", 12}, {"y", 7.5}}, true, nullptr},
      {"window_set_traffic_light_position", Json{{"x", 12}}, false,
       "invalid args `y` for command `window_set_traffic_light_position`: command "
       "window_set_traffic_light_position missing required key y"},
      {"window_set_traffic_light_position", Json{{"x", "a"}, {"y", 1}}, false,
       "invalid args `x` for command `window_set_traffic_light_position`: invalid type: string \"a\", expected f64"},
      {"open_system_emoji_picker", Bytes{}, true, nullptr},
      {"open_system_emoji_picker", Json("text"), true, nullptr},
      {"hud_resize", Json{{"height", 1}, {"capsule", 2}, {"width", nullptr}}, true, nullptr},
      {"hud_resize", Json{{"height", 1}, {"capsule", 2}, {"width", "w"}}, false,
       "invalid args `width` for command `hud_resize`: invalid type: string \"w\", expected f64"},
      {"hud_set_mode", Json{{"mode", "compact"}}, true, nullptr},
      {"os_notify", Json::object(), false,
       "invalid args `title` for command `os_notify`: command os_notify missing required key title"},
      {"os_notify", Json{{"title", "t"}, {"extra", Json::array()}}, true, false},
      // Keys are compared exactly.
      {"settings_agents_toml_remove", Json{{"Id", "a"}}, false,
       "invalid args `id` for command `settings_agents_toml_remove`: command settings_agents_toml_remove missing "
       "required key id"},
  };
  for (const auto& c : cases) {
    Reply r = reply(c.name, c.body);
    EXPECT_EQ(r.ok, c.ok) << c.name << " " << r.value.dump();
    EXPECT_EQ(r.value, c.value) << c.name;
  }
}

TEST_F(Dispatch, WindowCommandsNeedAWebViewWindow) {
  for (std::string name : {"open_system_emoji_picker", "window_start_drag", "window_set_traffic_lights_hidden",
                           "window_set_traffic_light_position"}) {
    // Neither a window flagged false nor a missing window qualifies. The arguments are empty, so
    // the window check must come before decoding: window_set_traffic_lights_hidden would otherwise
    // complain about the missing key hidden.
    Answer a = invoke(name, Json::object(), CallingWindow{"child", false});
    ASSERT_TRUE(a.reply);
    EXPECT_EQ(a.reply->value, Json(kNotWebviewWindow)) << name;
    a = invoke(name, Json::object(), std::nullopt);
    EXPECT_EQ(a.reply->value, Json(kNotWebviewWindow)) << name;
  }
  EXPECT_TRUE(windows->drags.empty());
  EXPECT_TRUE(reply("window_start_drag", Bytes{1}).ok);
  windows->drag_ok = false;
  EXPECT_EQ(reply("window_start_drag").value, Json("runtime error: failed to send message to the webview"));
  // Both attempts carry the calling window's label, the failed one included.
  EXPECT_EQ(windows->drags, (std::vector<std::string>{"main", "main"}));
}

TEST_F(Dispatch, AFaultingBodyIsReportedAndFailsTheCall) {
  services.state.put(std::make_shared<zelk_agents::agent_versions::AgentVersionStore>(
      zelk_agents::bin_resolve::Lookup{}, nullptr,
      [](const std::string&) -> std::optional<std::string> { throw std::runtime_error("probe broke"); }));
  Answer a = invoke("agents_versions_get");
  ASSERT_TRUE(a.reply);
  EXPECT_TRUE(a.answered_in_call);
  // The caller gets a fixed text; the exception's own words go to on_fault alone.
  EXPECT_EQ(a.reply->value, Json("command agents_versions_get failed: internal error"));
  ASSERT_EQ(faults.size(), 1u);
  EXPECT_EQ(faults[0], "agents_versions_get: probe broke");
}

TEST_F(Dispatch, AnUnregisteredStateObjectAnswersTheFrameworkText) {
  // The fixture is built anew for each test, so no store is registered here.
  EXPECT_EQ(reply("agents_versions_get").value,
            Json("state not managed for field `store` on command `agents_versions_get`"));
}

TEST_F(Dispatch, AsynchronousCommandsAnswerFromTheirTaskAfterDispatchReturns) {
  zelk::runtime::Runtime one(1, 1);
  services.runtime = &one;
  std::mutex gate;
  std::unique_lock hold(gate);
  // The test holds gate, so this task blocks and keeps the runtime busy. home_dir waits behind it,
  // and the zero wait below has to time out until hold is released.
  one.spawn([&] { std::lock_guard wait_for_release(gate); });
  auto promise = std::make_shared<std::promise<Reply>>();
  auto future = promise->get_future();
  CommandRequest req{"home_dir", Json::object(), CallingWindow{"main", true},
                     ReplyHandle("home_dir", [promise](const std::string&, std::uint32_t, std::uint32_t,
                                                       const Reply& r) { promise->set_value(r); })};
  EXPECT_TRUE(Dispatcher(services).dispatch(std::move(req)));
  EXPECT_EQ(future.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  hold.unlock();
  EXPECT_EQ(future.get().value, Json(dir.path().string()));
  // Joined while gate still exists, as gate is destroyed before one. The fixture's services must
  // then point back to its own runtime, since one ends with this test.
  one.join();
  services.runtime = &runtime;
}

TEST_F(Dispatch, DirectoriesFallBackToTheRoot) {
  EXPECT_EQ(reply("current_dir").value, Json(dir.path().string()));
  // An empty working directory falls back to HOME, and from there to the root.
  services.context.cwd.clear();
  EXPECT_EQ(reply("current_dir").value, Json(dir.path().string()));
  // The byte 0xff is not valid UTF-8, so this HOME cannot be given as JSON text and is treated
  // like a missing one.
  services.context.env["HOME"] = std::string("/tmp/\xff");
  EXPECT_EQ(reply("home_dir").value, Json("/"));
  services.context.env.erase("HOME");
  EXPECT_EQ(reply("home_dir").value, Json("/"));
  EXPECT_EQ(reply("current_dir").value, Json("/"));
  EXPECT_EQ(reply("os_notify_available").value, Json(false));
}

TEST_F(Dispatch, StatusTellsWhetherTheBlockStoreExistsAndItsCount) {
  const auto db = dir.path() / ".zelk" / "store.db";
  Json r = reply("zelk_status").value;
  EXPECT_EQ(r, (Json{{"db_path", db.string()},
                     {"initialized", false},
                     {"block_count", nullptr},
                     {"schema_version", nullptr},
                     {"channel", "shell-w2"}}));
  EXPECT_FALSE(std::filesystem::exists(db)) << "a status read must not create the store";
  std::filesystem::create_directories(db.parent_path());
  // Opening creates the database; the temporary result is destroyed at the end of the statement,
  // before the status is read again.
  ASSERT_TRUE(zelk_blockstore::store::BlockStore::open(db, nullptr).has_value());
  r = reply("zelk_status").value;
  EXPECT_EQ(r["initialized"], true);
  EXPECT_EQ(r["block_count"], 0);
  EXPECT_EQ(r["schema_version"], 1);
  // Without HOME the path becomes relative, although context.home is still set.
  services.context.env.erase("HOME");
  EXPECT_EQ(reply("zelk_status").value["db_path"], ".zelk/store.db");
}

TEST_F(Dispatch, AgentsTomlEntriesRoundTripThroughTheCommands) {
  Reply bad = reply("settings_agents_toml_upsert", Json{{"entry", 3}});
  EXPECT_FALSE(bad.ok);
  EXPECT_TRUE(bad.value.get<std::string>().starts_with("invalid args `entry` for command `settings_agents_toml_upsert`: "))
      << bad.value;
  Json entry = {{"id", "mine"}, {"label", "Mine"}, {"bin", "mine-agent"}};
  Reply up = reply("settings_agents_toml_upsert", Json{{"entry", entry}});
  ASSERT_TRUE(up.ok) << up.value;
  // invoke makes a new Dispatcher for each call, so the entry has to live outside it to be listed
  // here.
  Reply list = reply("settings_agents_toml_list");
  ASSERT_TRUE(list.ok) << list.value;
  ASSERT_EQ(list.value.size(), 1u);
  EXPECT_EQ(list.value[0]["id"], "mine");
  ASSERT_TRUE(reply("settings_agents_toml_remove", Json{{"id", "mine"}}).ok);
  EXPECT_EQ(reply("settings_agents_toml_list").value.size(), 0u);
}

TEST_F(Dispatch, SendsCheckEveryArgumentInOrderBeforeStarting) {
  // prompt and repoRoot are both of the wrong type; the first in order is the one reported.
  Reply r = reply("agent_send", Json{{"agentId", "claude"}, {"prompt", 1}, {"repoRoot", 2}});
  EXPECT_EQ(r.value, Json("invalid args `prompt` for command `agent_send`: invalid type: integer `1`, expected a "
                          "string"));
  // The agent is unknown as well, but the missing channel is reported: the arguments are decoded
  // before the agent is looked up.
  r = reply("agent_send_streaming",
            Json{{"agentId", "nope"}, {"prompt", "p"}, {"repoRoot", dir.path().string()}, {"continueSession", false}});
  EXPECT_EQ(r.value, Json("invalid args `channel` for command `agent_send_streaming`: command agent_send_streaming "
                          "missing required key channel"));
  // With the arguments complete the lookup runs and fails, so no agent program starts.
  r = reply("agent_send",
            Json{{"agentId", "nope"}, {"prompt", "p"}, {"repoRoot", dir.path().string()}, {"continueSession", false}});
  EXPECT_EQ(r.value, Json("unknown agent: nope"));
}

TEST_F(Dispatch, HudMenusCheckTheirRecords) {
  struct Case {
    std::string name;
    Json body;
    std::string error;  // "" for success
  };
  // Records may come as objects or as arrays in field order, mixed within one list and nested in
  // children.
  const Json rows = Json::array({Json{{"id", "a"}, {"label", "A"}}, Json::array({"b", "B", true}),
                                 Json{{"id", "c"}, {"label", "C"}, {"children", Json::array({Json::array({"d", "D"})})}}});
  // Leaving checked out is fine, but null is not. The array form of an agent needs its four
  // elements, and running stops at 4294967295, so 4294967296 (2 to the 32nd) is refused.
  const std::vector<Case> cases = {
      {"hud_menu", Json{{"kind", "k"}, {"items", rows}, {"x", 1}, {"y", 2.5}}, ""},
      {"hud_menu", Json{{"kind", "k"}, {"items", Json::array({Json{{"id", "a"}}})}, {"x", 1}, {"y", 2}},
       "invalid args `items` for command `hud_menu`: missing field `label`"},
      {"hud_menu", Json{{"kind", "k"}, {"items", Json::array({Json{{"id", "a"}, {"label", "A"}, {"checked", nullptr}}})}, {"x", 1}, {"y", 2}},
       "invalid args `items` for command `hud_menu`: invalid type: null, expected a boolean"},
      {"hud_menu", Json{{"items", rows}, {"x", 1}, {"y", 2}},
       "invalid args `kind` for command `hud_menu`: command hud_menu missing required key kind"},
      {"hud_agents_menu", Json{{"agents", Json::array({Json::array({"k", "L", "s", true})})}, {"x", 1}, {"y", 2}}, ""},
      {"hud_agents_menu", Json{{"agents", Json::array({Json::array({"k", "L", "s"})})}, {"x", 1}, {"y", 2}},
       "invalid args `agents` for command `hud_agents_menu`: invalid length 3, expected struct HudMenuAgent with 4 elements"},
      {"hud_workspace_menu",
       Json{{"projects", Json::array({Json{{"label", "p"}, {"active", true}, {"running", 2}, {"instances", Json::array({Json::array({"i", "/r", false, 0})})}}})}, {"x", 0}, {"y", 0}},
       ""},
      {"hud_workspace_menu",
       Json{{"projects", Json::array({Json{{"label", "p"}, {"active", true}, {"running", 4294967296}, {"instances", Json::array()}}})}, {"x", 0}, {"y", 0}},
       "invalid args `projects` for command `hud_workspace_menu`: invalid value: integer `4294967296`, expected u32"},
  };
  for (const auto& c : cases) {
    Reply r = reply(c.name, c.body);
    if (c.error.empty()) {
      EXPECT_TRUE(r.ok) << c.name << " " << r.value.dump();
      EXPECT_EQ(r.value, Json(nullptr));
    } else {
      EXPECT_FALSE(r.ok) << c.name;
      EXPECT_TRUE(r.value.is_string() && r.value.get<std::string>().starts_with(c.error)) << c.name << " " << r.value.dump();
    }
  }
}

TEST_F(Dispatch, HudShowsOnlyWhileEnabledAndKeepsItsMode) {
  auto hud = std::make_shared<HudState>();
  // The test keeps its own pointer to the state object, so it can read enabled and mode directly.
  services.state.put(hud);
  EXPECT_TRUE(reply("hud_show").ok);
  EXPECT_TRUE(reply("hud_toggle").ok);  // visible now: hides
  EXPECT_TRUE(reply("hud_set_enabled", Json{{"enabled", false}}).ok);
  EXPECT_FALSE(hud->enabled);
  EXPECT_TRUE(reply("hud_show").ok);  // refused while disabled
  EXPECT_TRUE(reply("hud_toggle").ok);
  // One show got through before disabling. The two hides include one made while the HUD was
  // already hidden; the toggle after disabling did not bring it back.
  EXPECT_EQ(windows->shown, std::vector<std::string>{"popout-hud"});
  EXPECT_EQ(windows->hidden, (std::vector<std::string>{"popout-hud", "popout-hud"}));
  // An unknown mode is accepted and resets to 0 instead of leaving the last one: Minimal follows
  // ambient, and 3 becomes 0. Names are case-sensitive.
  for (auto [mode, n] : {std::pair{"sidebar", 1}, {"minimal", 2}, {"ambient", 3}, {"Minimal", 0}, {"", 0}}) {
    EXPECT_TRUE(reply("hud_set_mode", Json{{"mode", mode}}).ok);
    EXPECT_EQ(hud->mode, n) << mode;
  }
  EXPECT_EQ(reply("hud_set_enabled", Json{{"enabled", "yes"}}).value,
            Json("invalid args `enabled` for command `hud_set_enabled`: invalid type: string \"yes\", expected a boolean"));
}

TEST(ReplyHandle, AnswersAtMostOnce) {
  int calls = 0;
  // The handler receives both numbers, 7 and 8, although the call succeeded.
  ReplyHandle h("x", [&](const std::string&, std::uint32_t ok, std::uint32_t err, const Reply&) {
    ++calls;
    EXPECT_EQ(ok, 7u);
    EXPECT_EQ(err, 8u);
  }, 7, 8);
  EXPECT_TRUE(h.resolve(1));
  // The first answer wins; a later one returns false and does not reach the handler.
  EXPECT_FALSE(h.reject("late"));
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace zelk_shell::dispatch
