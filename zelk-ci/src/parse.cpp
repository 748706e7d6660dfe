/*
 * Reads pipeline definitions from TOML into the model and supplies a built-in pipeline when a
 * repository has none. load finds and orders the files, parse_str handles the text of one, and
 * read_step turns each step table into a Step, filling gaps from the gate registry. Errors travel
 * as values: the small key readers report a wrong type with its position, each caller hands the
 * first error up, and load adds the file's path. One bad file therefore fails the whole load.
 */
#include <algorithm>
#include <system_error>

#include <fmt/format.h>
#include <toml++/toml.h>

#include "zelk/fs.hpp"
#include "zelk/repo.hpp"
#include "zelk/text.hpp"
#include "zelk_ci/ci.hpp"

namespace zelk_ci::parse {

using model::Pipeline;
using model::Step;
using model::StepKind;
using model::Trigger;

namespace {

std::string where(const toml::node& node) {
  const auto& src = node.source();
  return fmt::format("line {}, column {}", src.begin.line, src.begin.column);
}

zelk::Error type_error(std::string_view key, std::string_view type, const toml::node& node) {
  return zelk::Error{fmt::format("invalid pipeline TOML: `{}` must be {} ({})", key, type, where(node)), zelk::Reason::parse};
}

// Three outcomes stay apart: an error for a value of the wrong type, an empty optional for an
// absent key, and the string itself. Callers need the middle one to apply their own defaults.
zelk::Result<std::optional<std::string>> string_key(const toml::table& t, std::string_view key) {
  const toml::node* n = t.get(key);
  if (n == nullptr) return std::optional<std::string>{};
  if (const auto* s = n->as_string()) return std::optional<std::string>{s->get()};
  return std::unexpected(type_error(key, "a string", *n));
}

// An absent key and an empty list both give an empty vector.
zelk::Result<std::vector<std::string>> string_list(const toml::table& t, std::string_view key) {
  std::vector<std::string> out;
  const toml::node* n = t.get(key);
  if (n == nullptr) return out;
  const auto* arr = n->as_array();
  if (arr == nullptr) return std::unexpected(type_error(key, "a list of strings", *n));
  for (const auto& item : *arr) {
    const auto* s = item.as_string();
    // The position reported is that of the offending item, not of the list that holds it.
    if (s == nullptr) return std::unexpected(type_error(key, "a list of strings", item));
    out.push_back(s->get());
  }
  return out;
}

zelk::Result<std::vector<Trigger>> triggers_key(const toml::table& t) {
  auto spellings = string_list(t, "on");
  if (!spellings) return std::unexpected(spellings.error());
  return parse_triggers(*spellings);
}

// The value types of the keys read here are checked before the choice between gate and run, so
// `gate = 3` is reported as a type error with its position, not as a step without a gate. The
// number is the step's place in the file and serves only the messages.
zelk::Result<Step> read_step(const toml::table& t, std::size_t number) {
  auto name = string_key(t, "name");
  if (!name) return std::unexpected(name.error());
  auto gate = string_key(t, "gate");
  if (!gate) return std::unexpected(gate.error());
  auto run = string_key(t, "run");
  if (!run) return std::unexpected(run.error());

  std::optional<bool> blocking;
  if (const toml::node* n = t.get("blocking")) {
    const auto* b = n->as_boolean();
    if (b == nullptr) return std::unexpected(type_error("blocking", "a boolean", *n));
    blocking = b->get();
  }
  std::optional<std::uint64_t> budget;
  if (const toml::node* n = t.get("budget_secs")) {
    const auto* i = n->as_integer();
    // TOML integers are signed, so the sign has to be tested before the cast: -1 would become
    // 18446744073709551615 seconds.
    if (i == nullptr || i->get() < 0) return std::unexpected(type_error("budget_secs", "a whole number of seconds, 0 or more", *n));
    budget = static_cast<std::uint64_t>(i->get());
  }
  std::optional<double> threshold;
  if (const toml::node* n = t.get("threshold")) {
    // Both `threshold = 1` and `threshold = 1.0` are accepted, and no range is enforced at this
    // point.
    if (const auto* f = n->as_floating_point()) {
      threshold = f->get();
    } else if (const auto* i = n->as_integer()) {
      threshold = static_cast<double>(i->get());
    } else {
      return std::unexpected(type_error("threshold", "a number", *n));
    }
  }

  // Presence is what counts, not content: `gate = ""` is a declared gate.
  if (gate->has_value() && run->has_value()) {
    return zelk::fail(fmt::format("step {} declares both `gate` and `run` — pick exactly one", number), zelk::Reason::step);
  }
  if (!gate->has_value() && !run->has_value()) {
    return zelk::fail(fmt::format("step {} declares neither `gate` nor `run` — pick exactly one", number), zelk::Reason::step);
  }

  Step step;
  if (gate->has_value()) {
    step.kind = StepKind{StepKind::Type::Gate, **gate};
    // An unknown gate id is no parse error. Such a step takes the id as its name and does not
    // block by default, though an explicit `blocking = true` is kept.
    const auto known = gates::resolve(**gate);
    step.name = name->value_or(known ? std::string(known->default_name()) : **gate);
    step.blocking = blocking.value_or(known ? known->default_blocking() : false);
  } else {
    step.kind = StepKind{StepKind::Type::Run, **run};
    step.name = name->value_or(**run);
    // A command blocks unless the file says otherwise, while a gate's default comes from the
    // registry.
    step.blocking = blocking.value_or(true);
  }
  auto on = triggers_key(t);
  if (!on) return std::unexpected(on.error());
  // An empty list is stored as it is, because Pipeline::steps_for reads it as "use the pipeline's
  // triggers".
  step.on = std::move(*on);
  step.budget_secs = budget;
  step.threshold = threshold;
  return step;
}

}  // namespace

// The first unknown spelling fails the whole list. Order and duplicates are kept.
zelk::Result<std::vector<Trigger>> parse_triggers(const std::vector<std::string>& spellings) {
  std::vector<Trigger> out;
  for (const auto& s : spellings) {
    auto t = model::parse_trigger(s);
    if (!t) return zelk::fail(fmt::format("unknown trigger `{}` (use pre-commit/pre-push/pr/manual)", s), zelk::Reason::trigger);
    out.push_back(*t);
  }
  return out;
}

zelk::Result<Pipeline> parse_str(std::string_view text) {
  toml::table doc;
  try {
    // toml++ reports bad syntax here by throwing; the catch turns that into an error value, so
    // callers have one way to look for failure.
    doc = toml::parse(text);
  } catch (const toml::parse_error& e) {
    return zelk::fail(fmt::format("invalid pipeline TOML: {} (line {}, column {})", e.description(),
                                  e.source().begin.line, e.source().begin.column),
                      zelk::Reason::parse);
  }
  Pipeline p;
  auto name = string_key(doc, "name");
  if (!name) return std::unexpected(name.error());
  // The fallback covers an absent key; an explicit empty name stays empty.
  p.name = name->value_or("pipeline");
  auto on = triggers_key(doc);
  if (!on) return std::unexpected(on.error());
  p.on = std::move(*on);
  if (const toml::node* n = doc.get("step")) {
    const auto* arr = n->as_array();
    if (arr == nullptr) return std::unexpected(type_error("step", "a list of step tables", *n));
    std::size_t number = 0;
    for (const auto& item : *arr) {
      // Counted up before use, so messages number steps from 1.
      ++number;
      const auto* t = item.as_table();
      if (t == nullptr) return std::unexpected(type_error("step", "a list of step tables", item));
      auto step = read_step(*t, number);
      if (!step) return std::unexpected(step.error());
      p.steps.push_back(std::move(*step));
    }
  }
  return p;
}

std::string gates_default_name(std::string_view id) {
  if (auto g = gates::resolve(id)) return std::string(g->default_name());
  return std::string(id);
}

// Steps with an empty trigger list inherit the three set on the pipeline. Worked out with
// steps_for: pre-commit selects no-secrets, no-stubs and goal-aligned; pre-push selects
// no-secrets, goal-aligned and build; a pull request selects all four.
Pipeline default_pipeline() {
  auto gate_step = [](std::string id, std::vector<Trigger> on, bool blocking, std::optional<std::uint64_t> budget) {
    Step s;
    // The name must be looked up before the next line moves the id away.
    s.name = gates_default_name(id);
    s.kind = StepKind{StepKind::Type::Gate, std::move(id)};
    s.on = std::move(on);
    s.blocking = blocking;
    s.budget_secs = budget;
    return s;
  };
  Pipeline p;
  p.name = "default";
  p.on = {Trigger::PreCommit, Trigger::PrePush, Trigger::Pr};
  p.steps.push_back(gate_step("no-secrets", {}, true, {}));
  p.steps.push_back(gate_step("no-stubs", {Trigger::PreCommit, Trigger::Pr}, true, {}));
  p.steps.push_back(gate_step("goal-aligned", {}, false, {}));
  p.steps.push_back(gate_step("build", {Trigger::PrePush, Trigger::Pr}, true, 90));
  return p;
}

zelk::Result<std::vector<Pipeline>> load(const std::filesystem::path& root) {
  namespace stdfs = std::filesystem;
  const stdfs::path dir = zelk::repo::Layout(root).pipelines();
  std::error_code ec;
  // The error code overload returns false on failure too, so a path that cannot be examined is
  // treated like a missing directory and gives the default pipeline.
  if (!stdfs::is_directory(dir, ec)) return std::vector<Pipeline>{default_pipeline()};
  std::vector<stdfs::path> kept;
  stdfs::directory_iterator it(dir, ec);
  if (ec) return zelk::fail(fmt::format("reading {}: {}", dir.string(), ec.message()), zelk::Reason::read);
  for (; it != stdfs::directory_iterator(); it.increment(ec)) {
    if (ec) break;  // an entry that cannot be read is passed over
    const stdfs::path& p = it->path();
    // The match is case-sensitive, so "ci.TOML" is left out.
    if (p.extension() == ".toml") kept.push_back(p);
  }
  // Directory iteration has no specified order; sorting makes the pipelines come out in the same
  // order on every run. Names compare by native characters, so "B.toml" precedes "a.toml".
  std::ranges::sort(kept, [](const stdfs::path& a, const stdfs::path& b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                        [](const stdfs::path& x, const stdfs::path& y) { return x.native() < y.native(); });
  });
  if (kept.empty()) return std::vector<Pipeline>{default_pipeline()};
  std::vector<Pipeline> out;
  for (const auto& path : kept) {
    auto text = zelk::fs::read_file(path);
    if (!text) return zelk::fail(fmt::format("reading {}: {}", path.string(), text.error().message), zelk::Reason::read);
    // Checked before parsing, so a badly encoded file is reported as a read failure and not as a
    // TOML syntax error.
    if (!zelk::text::is_utf8(*text)) return zelk::fail(fmt::format("reading {}: the file is not UTF-8 text", path.string()), zelk::Reason::read);
    auto pipeline = parse_str(*text);
    if (!pipeline) {
      // The path is put in front of the message but the original reason is passed on, so a caller
      // can still tell an unknown trigger from a malformed step.
      return zelk::fail(fmt::format("parsing {}: {}", path.string(), pipeline.error().message), pipeline.error().reason);
    }
    out.push_back(std::move(*pipeline));
  }
  return out;
}

}  // namespace zelk_ci::parse
