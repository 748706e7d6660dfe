// The workflow file's front matter and body, the prompt of one issue, workspace names.

#include "orchestrate/symphony/workflow.hpp"

#include <charconv>
#include <regex>

#include <yaml-cpp/yaml.h>

#include "zelk/fs.hpp"
#include "zelk/json.hpp"
#include "zelk/text.hpp"

namespace zelk::symphony {

namespace stdfs = std::filesystem;

const std::string_view kDefaultPrompt =
    "You are working on a Linear issue.\n\nIdentifier: {{ issue.identifier }}\nTitle: {{ issue.title }}\nStatus: "
    "{{ issue.state }}\n\nDescription:\n{{ issue.description }}\n\nInstructions:\n1. This is an unattended "
    "orchestration session. Never ask a human to perform follow-up actions; when a choice arises, pick the most "
    "reasonable option and proceed.\n2. Only stop early for a true blocker (missing required auth/permissions/secrets). "
    "If you stop, report exactly what blocked you.\n3. Work only in the provided repository copy \xE2\x80\x94 touch only "
    "what this issue needs and no other path. Make no unrelated or destructive changes.\n4. Before declaring done, "
    "verify it: confirm the code compiles and tests pass. Report what you actually ran and its result; never claim a "
    "check passed that you didn't run.\n";

namespace {

// What a YAML scalar stands for under the core schema: a plain scalar that reads as null, a
// boolean or a number is not text; a quoted one, or one tagged !!str, is.
enum class Scalar { None, Null, Bool, Int, Float, Text };

Scalar kind_of(const YAML::Node& n) {
  if (!n || n.IsNull()) return Scalar::Null;
  if (!n.IsScalar()) return Scalar::None;
  const std::string& tag = n.Tag();
  if (tag == "!" || tag == "tag:yaml.org,2002:str") return Scalar::Text;
  if (tag == "tag:yaml.org,2002:int") return Scalar::Int;
  if (tag == "tag:yaml.org,2002:float") return Scalar::Float;
  const std::string& v = n.Scalar();
  static const std::regex kNull("~|null|Null|NULL|");
  static const std::regex kBool("true|True|TRUE|false|False|FALSE");
  static const std::regex kInt("[-+]?[0-9]+|0o[0-7]+|0x[0-9a-fA-F]+");
  static const std::regex kFloat(
      "[-+]?(\\.[0-9]+|[0-9]+(\\.[0-9]*)?)([eE][-+]?[0-9]+)?|[-+]?\\.(inf|Inf|INF)|\\.nan|\\.NaN|\\.NAN");
  if (std::regex_match(v, kNull)) return Scalar::Null;
  if (std::regex_match(v, kBool)) return Scalar::Bool;
  if (std::regex_match(v, kInt)) return Scalar::Int;
  if (std::regex_match(v, kFloat)) return Scalar::Float;
  return Scalar::Text;
}

std::optional<std::string> text_of(const YAML::Node& map, const char* key) {
  if (!map || !map.IsMap()) return std::nullopt;
  YAML::Node v = map[key];
  if (kind_of(v) != Scalar::Text) return std::nullopt;
  return v.Scalar();
}

// A non-negative integer that fits; anything else leaves the default.
std::optional<std::uint64_t> whole_of(const YAML::Node& map, const char* key) {
  if (!map || !map.IsMap()) return std::nullopt;
  YAML::Node v = map[key];
  if (kind_of(v) != Scalar::Int) return std::nullopt;
  std::string s = v.Scalar();
  int base = 10;
  if (s.rfind("0x", 0) == 0) {
    base = 16;
    s = s.substr(2);
  } else if (s.rfind("0o", 0) == 0) {
    base = 8;
    s = s.substr(2);
  } else if (!s.empty() && s.front() == '+') {
    s = s.substr(1);
  }
  if (s.empty() || s.front() == '-') return std::nullopt;
  std::uint64_t out = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out, base);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return out;
}

void texts_of(const YAML::Node& map, const char* key, std::vector<std::string>& into) {
  if (!map || !map.IsMap()) return;
  YAML::Node v = map[key];
  if (!v || !v.IsSequence()) return;
  into.clear();
  for (const auto& item : v) {
    if (kind_of(item) == Scalar::Text) into.push_back(item.Scalar());
  }
}

YAML::Node child(const YAML::Node& doc, const char* key) {
  if (!doc || !doc.IsMap()) return YAML::Node();
  return doc[key];
}

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    std::size_t nl = text.find('\n', start);
    std::string line = text.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    out.push_back(std::move(line));
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return out;
}

std::string join_lines(const std::vector<std::string>& lines, std::size_t from, std::size_t to) {
  std::string out;
  for (std::size_t i = from; i < to; ++i) out += (i > from ? "\n" : "") + lines[i];
  return out;
}

void replace_all(std::string& s, std::string_view from, std::string_view to) {
  for (std::size_t at = 0; (at = s.find(from, at)) != std::string::npos; at += to.size()) s.replace(at, from.size(), to);
}

}  // namespace

stdfs::path dirs_workspace_root(const repo::Context& ctx) {
  if (ctx.home) return repo::HomeLayout(*ctx.home).dir() / "workspaces";
  return "/tmp/zelk-workspaces";
}

Result<WorkflowConfig> parse_workflow(const repo::Context& ctx, const stdfs::path& path) {
  auto raw = fs::read_file(path.is_absolute() ? path : ctx.cwd / path);
  if (!raw) return fail("Failed to read " + path.string() + ": " + raw.error().message);
  const std::string text = json::utf8_lossy(*raw);
  const auto lines = split_lines(text);
  std::string front;
  std::string body = text;
  if (!lines.empty() && text::trim(lines[0]) == "---") {
    for (std::size_t i = 1; i < lines.size(); ++i) {
      if (text::trim(lines[i]) == "---") {
        front = join_lines(lines, 1, i);
        body = join_lines(lines, i + 1, lines.size());
        break;
      }
    }
  }
  WorkflowConfig c;
  c.workspace_root = dirs_workspace_root(ctx);
  if (!front.empty()) {
    YAML::Node doc;
    try {
      doc = YAML::Load(front);
    } catch (const YAML::Exception& e) {
      return fail(std::string("Failed to parse WORKFLOW.md YAML: ") + e.what());
    }
    const YAML::Node tracker = child(doc, "tracker");
    if (auto v = text_of(tracker, "kind")) c.tracker_kind = *v;
    if (auto v = text_of(tracker, "project_slug")) c.project_slug = *v;
    texts_of(tracker, "active_states", c.active_states);
    texts_of(tracker, "terminal_states", c.terminal_states);
    if (auto v = whole_of(child(doc, "polling"), "interval_ms")) c.poll_interval_ms = *v;
    if (auto root = text_of(child(doc, "workspace"), "root")) {
      if (root->size() >= 2 && root->rfind("~/", 0) == 0 && ctx.home) {
        c.workspace_root = *ctx.home / root->substr(2);
      } else if (!root->empty() && root->front() == '$') {
        const std::string name = root->substr(root->find_first_not_of('$') == std::string::npos ? root->size()
                                                                                                 : root->find_first_not_of('$'));
        auto value = ctx.var(name);
        c.workspace_root = value && text::is_utf8(*value) ? stdfs::path(*value) : stdfs::path(*root);
      } else {
        c.workspace_root = *root;
      }
    }
    const YAML::Node agent = child(doc, "agent");
    if (agent && agent.IsMap() && agent["max_concurrent"]) {
      if (auto v = whole_of(agent, "max_concurrent")) c.max_concurrent = *v;
    } else if (auto v = whole_of(agent, "max_concurrent_agents")) {
      c.max_concurrent = *v;
    }
    if (auto v = whole_of(agent, "max_turns")) c.max_turns = *v;
    if (auto v = whole_of(agent, "max_retry_backoff_ms")) c.max_retry_backoff_ms = *v;
    const YAML::Node hooks = child(doc, "hooks");
    auto hook = [&](const char* key, std::optional<std::string>& into) {
      if (auto v = text_of(hooks, key)) into = std::string(text::trim(*v));
    };
    hook("after_create", c.after_create);
    hook("before_run", c.before_run);
    hook("after_run", c.after_run);
    hook("before_remove", c.before_remove);
    if (auto v = whole_of(hooks, "timeout_ms")) c.hook_timeout_ms = *v;
  }
  const std::string trimmed(text::trim(body));
  if (!trimmed.empty()) c.prompt_template = trimmed;
  if (c.project_slug.empty()) return fail("WORKFLOW.md must specify tracker.project_slug");
  return c;
}

std::string safe_identifier(std::string_view identifier) {
  std::string out;
  for (std::size_t i = 0; i < identifier.size();) {
    const auto ch = text::utf8_at(identifier, i);
    const char c = identifier[i];
    if ((ch.valid && ch.length > 1 && text::is_alphanumeric(ch.value)) ||
        (ch.length == 1 && (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_'))) {
      out.append(identifier.substr(i, ch.length));
    } else {
      out.push_back('_');
    }
    i += ch.length;
  }
  // "." and ".." would name the workspace root itself or its parent.
  if (out.find_first_not_of('.') == std::string::npos) return "_";
  return out;
}

std::string render_prompt(std::string_view prompt_template, const linear::LinearIssue& issue) {
  std::string s(prompt_template);
  const std::string description = issue.description.value_or("No description provided.");
  replace_all(s, "{{ issue.identifier }}", issue.identifier);
  replace_all(s, "{{ issue.title }}", issue.title);
  replace_all(s, "{{ issue.state }}", issue.state);
  replace_all(s, "{{ issue.description }}", description);
  replace_all(s, "{{ issue.url }}", issue.url);
  replace_all(s, "{{ issue.branch_name }}", issue.branch_name.value_or(""));
  replace_all(s, "{{issue.identifier}}", issue.identifier);
  replace_all(s, "{{issue.title}}", issue.title);
  replace_all(s, "{{issue.state}}", issue.state);
  replace_all(s, "{{issue.description}}", description);
  return s;
}

}  // namespace zelk::symphony
