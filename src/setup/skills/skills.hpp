#pragma once
// `zelk skills`: a few of zelk's capabilities packaged as portable skill
// files (Markdown with a small YAML front matter) that coding agents find in
// their skills directories and follow by running zelk commands.

#include <filesystem>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "zelk/error.hpp"
#include "zelk/repo.hpp"

namespace zelk::skills {

struct Example {
  std::string_view label;
  std::string_view command;
};
struct SkillDef {
  std::string_view name, title, description, guidance;
  Example examples[2];
  std::string_view notes;
};
std::span<const SkillDef> catalog();

enum class AgentTarget { Claude, Codex, Gemini, Cursor };
Result<AgentTarget> parse_target(std::string_view text);
std::string_view target_name(AgentTarget target);

std::string yaml_quote(std::string_view text);
std::string render_skill(const SkillDef& skill, bool cursor);

struct List {
  bool json = false;
};
struct Emit {
  std::string agent = "claude";
  std::filesystem::path out = ".";
  std::optional<std::string> skill;
  bool all = false;
};
struct Install {
  std::string agent;
  std::optional<std::string> skill;
  bool all = false;
  bool repo = false;
};
using SkillsAction = std::variant<List, Emit, Install>;

// The home is the context's HOME, else USERPROFILE; relative paths are
// taken from the context's directory.
Result<void> run(const SkillsAction& action, const repo::Context& context, std::ostream& out, bool colour);

}  // namespace zelk::skills
