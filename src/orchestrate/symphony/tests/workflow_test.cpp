// The issue daemon's workflow file, the prompt of an issue and workspace names.

#include <string>

#include <gtest/gtest.h>

#include "orchestrate/symphony/workflow.hpp"
#include "zelk_test/support.hpp"

namespace {

namespace stdfs = std::filesystem;
using zelk::symphony::WorkflowConfig;

class Workflow : public ::testing::Test {
 protected:
  zelk::Result<WorkflowConfig> parse(const std::string& text) {
    zelk_test::write_file(dir_ / "WORKFLOW.md", text);
    return zelk::symphony::parse_workflow(ctx_, dir_ / "WORKFLOW.md");
  }
  void SetUp() override {
    ctx_.cwd = dir_.path();
    ctx_.home = dir_.path() / "home";
  }
  zelk_test::TempDir dir_;
  zelk::repo::Context ctx_;
};

TEST_F(Workflow, TheExampleFileAndItsDefaults) {
  auto c = parse(
      "---\ntracker:\n  project_slug: ENG\n  active_states: [Todo, In Progress]\npolling:\n  interval_ms: 10000\n"
      "workspace:\n  root: ~/work/symphony\nagent:\n  max_concurrent: 3\nhooks:\n  before_run: '  make deps  '\n"
      "---\r\nFix {{ issue.identifier }}: {{ issue.title }}\r\n\r\n{{ issue.description }}\r\n");
  ASSERT_TRUE(c) << c.error().message;
  EXPECT_EQ(c->project_slug, "ENG");
  EXPECT_EQ(c->tracker_kind, "linear");
  EXPECT_EQ(c->active_states, (std::vector<std::string>{"Todo", "In Progress"}));
  EXPECT_EQ(c->terminal_states, (std::vector<std::string>{"Done", "Cancelled", "Closed"}));
  EXPECT_EQ(c->poll_interval_ms, 10000u);
  EXPECT_EQ(c->workspace_root, *ctx_.home / "work/symphony");
  EXPECT_EQ(c->max_concurrent, 3u);
  EXPECT_EQ(c->max_retry_backoff_ms, 300000u);
  EXPECT_EQ(c->before_run, "make deps");
  EXPECT_EQ(c->after_run, std::nullopt);
  EXPECT_EQ(c->prompt_template, "Fix {{ issue.identifier }}: {{ issue.title }}\n\n{{ issue.description }}");
}

TEST_F(Workflow, ReadingCases) {
  struct Case {
    std::string text;
    std::string error;  // empty: reads
  };
  const std::string missing = "WORKFLOW.md must specify tracker.project_slug";
  const Case cases[] = {
      {"no front matter at all\n", missing},
      {"---\ntracker:\n  project_slug: ENG\n", missing},  // never closed
      {"  ---  \ntracker:\n  project_slug: ENG\n---\n", ""},
      {"--- x\ntracker:\n  project_slug: ENG\n---\n", missing},
      {"---\n- a\n- b\n---\n", missing},
      {"---\ntracker:\n  project_slug: 123\n---\n", missing},
      {"---\ntracker: [unclosed\n---\n", "Failed to parse WORKFLOW.md YAML: "},
  };
  for (const Case& c : cases) {
    auto r = parse(c.text);
    if (c.error.empty()) {
      EXPECT_TRUE(r) << c.text << (r ? "" : r.error().message);
    } else {
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(r.error().message.substr(0, c.error.size()), c.error) << c.text;
    }
  }
  auto gone = zelk::symphony::parse_workflow(ctx_, "nowhere/WORKFLOW.md");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().message.rfind("Failed to read nowhere/WORKFLOW.md: ", 0), 0u);
}

TEST_F(Workflow, SettingsOfAWrongTypeKeepTheirDefaults) {
  ctx_.env["SYMPHONY_ROOT"] = "/srv/ws";
  struct Case {
    std::string yaml;
    std::function<void(const WorkflowConfig&)> check;
  };
  const Case cases[] = {
      {"polling:\n  interval_ms: -5", [](const WorkflowConfig& c) { EXPECT_EQ(c.poll_interval_ms, 5000u); }},
      {"polling:\n  interval_ms: 2.5", [](const WorkflowConfig& c) { EXPECT_EQ(c.poll_interval_ms, 5000u); }},
      {"polling:\n  interval_ms: '7'", [](const WorkflowConfig& c) { EXPECT_EQ(c.poll_interval_ms, 5000u); }},
      {"polling:\n  interval_ms: 0", [](const WorkflowConfig& c) { EXPECT_EQ(c.poll_interval_ms, 0u); }},
      {"tracker:\n  project_slug: ENG\n  active_states: [Todo, 3, Backlog]",
       [](const WorkflowConfig& c) { EXPECT_EQ(c.active_states, (std::vector<std::string>{"Todo", "Backlog"})); }},
      {"tracker:\n  project_slug: ENG\n  active_states: []", [](const WorkflowConfig& c) { EXPECT_TRUE(c.active_states.empty()); }},
      {"agent:\n  max_concurrent: many\n  max_concurrent_agents: 2", [](const WorkflowConfig& c) { EXPECT_EQ(c.max_concurrent, 5u); }},
      {"agent:\n  max_concurrent_agents: 2", [](const WorkflowConfig& c) { EXPECT_EQ(c.max_concurrent, 2u); }},
      {"workspace:\n  root: $SYMPHONY_ROOT", [](const WorkflowConfig& c) { EXPECT_EQ(c.workspace_root, "/srv/ws"); }},
      {"workspace:\n  root: $UNSET_ROOT", [](const WorkflowConfig& c) { EXPECT_EQ(c.workspace_root, "$UNSET_ROOT"); }},
      {"workspace:\n  root: $HOME/ws", [](const WorkflowConfig& c) { EXPECT_EQ(c.workspace_root, "$HOME/ws"); }},
      {"workspace:\n  root: '~'", [](const WorkflowConfig& c) { EXPECT_EQ(c.workspace_root, "~"); }},
      {"workspace:\n  root: ~", [&](const WorkflowConfig& c) { EXPECT_EQ(c.workspace_root, *ctx_.home / ".zelk" / "workspaces"); }},
      {"hooks:\n  after_run: '   '", [](const WorkflowConfig& c) { EXPECT_EQ(c.after_run, ""); }},
      {"tracker:\n  kind: !!str jira", [](const WorkflowConfig& c) { EXPECT_EQ(c.tracker_kind, "jira"); }},
  };
  for (const Case& k : cases) {
    std::string yaml = k.yaml;
    if (yaml.find("project_slug") == std::string::npos) {
      yaml = yaml.rfind("tracker:", 0) == 0 ? "tracker:\n  project_slug: ENG\n" + yaml.substr(9) : yaml + "\ntracker:\n  project_slug: ENG";
    }
    auto c = parse("---\n" + yaml + "\n---\n\n  \n");
    ASSERT_TRUE(c) << yaml << " " << (c ? "" : c.error().message);
    SCOPED_TRACE(yaml);
    k.check(*c);
    EXPECT_EQ(c->prompt_template, zelk::symphony::kDefaultPrompt);
  }
}

TEST(Symphony, WorkspaceNamesNeverLeadOut) {
  using zelk::symphony::safe_identifier;
  EXPECT_EQ(safe_identifier("ENG-123"), "ENG-123");
  EXPECT_EQ(safe_identifier("ops/fix 7"), "ops_fix_7");
  EXPECT_EQ(safe_identifier("\xC3\xA9t\xC3\xA9-1"), "\xC3\xA9t\xC3\xA9-1");
  EXPECT_EQ(safe_identifier(".."), "_");
  EXPECT_EQ(safe_identifier("."), "_");
  EXPECT_EQ(safe_identifier(""), "_");
  EXPECT_EQ(safe_identifier("../.."), ".._..");
  EXPECT_EQ(safe_identifier("a..b"), "a..b");
}

TEST(Symphony, PromptPlaceholders) {
  zelk::linear::LinearIssue issue;
  issue.identifier = "ENG-1";
  issue.title = "Title {{issue.state}}";
  issue.state = "Todo";
  issue.url = "https://x/ENG-1";
  const std::string out = zelk::symphony::render_prompt(
      "{{ issue.identifier }}|{{ issue.title }}|{{ issue.description }}|{{issue.description}}|{{ issue.url }}|"
      "{{ issue.branch_name }}|{{issue.url}}|{{ other }}",
      issue);
  EXPECT_EQ(out, "ENG-1|Title Todo|No description provided.|No description provided.|https://x/ENG-1||{{issue.url}}|{{ other }}");
}

}  // namespace
