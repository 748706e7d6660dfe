#pragma once
// The milestone planner and the wave hand-over.
//
// plan_milestone turns one objective into a plan of waves with the configured language model:
// research in four domains at once, three decisions settled by the user (or, headless, by the
// model's first option), a plan, an audit, and three files under .zelk/plans/ of the working
// directory: CONTEXT.md, ACTIVE_MILESTONE.xml and PLAN.md.
//
// execute_wave reads ACTIVE_MILESTONE.xml into waves (an action and its verification each) and
// shows them one after another, then removes the file. It runs nothing and checks nothing, so
// its lines say that each wave was handed over, never that it was verified.
//
// Both write only to the error stream of their Console and never fail: every failure ends in a
// line, a fallback text, or an early return.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zelk/repo.hpp"

namespace zelk::planner {

// The questions of an interactive run. Each answer is empty when the prompt failed (no
// terminal, end of input) or, for a menu, when the user left it without choosing.
class Prompts {
 public:
  virtual ~Prompts() = default;
  virtual std::optional<std::string> hidden(std::string_view prompt) = 0;
  virtual std::optional<std::size_t> select(std::string_view prompt, const std::vector<std::string>& items,
                                            std::size_t default_index) = 0;
  virtual std::optional<std::string> input(std::string_view prompt) = 0;
  virtual std::optional<bool> confirm(std::string_view prompt, bool default_answer) = 0;
};

struct Console {
  std::ostream& err;
  bool colour = false;
  // Whether standard input is a terminal; without one (or with ZELK_NONINTERACTIVE set in the
  // context) the run is headless and nothing is asked.
  bool stdin_terminal = false;
  Prompts* prompts = nullptr;
  // Draw the wave progress bar (the error stream is a terminal); the bar alone is paced.
  bool progress = false;
  std::chrono::milliseconds step{30};
};

// One decision the discovery step found.
struct GrayArea {
  std::string question;
  std::string first;
  std::string second;
};

// A plan reply split into the plan file's text and the markdown shown in PLAN.md.
struct SplitPlan {
  std::string xml;
  std::string markdown;
};

struct Wave {
  std::string action;
  std::string verify;
};

// The directory of the plan files: .zelk/plans under `cwd`.
std::filesystem::path plans_dir(const std::filesystem::path& cwd);

bool headless(const repo::Context& ctx, const Console& console);

// Groups of three non-blank lines; a last group of one or two is dropped.
std::vector<GrayArea> parse_gray_areas(std::string_view reply);
SplitPlan split_plan(std::string_view reply);
// The waves of a plan file, from its <action> and <verify> lines.
std::vector<Wave> parse_waves(std::string_view plan);
// A text of at most 60 bytes whole, else its first 57 bytes (never half a character) and "...".
std::string shorten(std::string_view text);
// The dependency context of a checkpoint's nodes (the first 50 of them).
std::string dependency_context(const repo::Context& ctx);

void plan_milestone(const repo::Context& ctx, std::string_view milestone, Console& console);
void execute_wave(const repo::Context& ctx, Console& console);

}  // namespace zelk::planner
