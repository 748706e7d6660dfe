/*
 * Turns an EnvSpec into an ordered list of shell steps, and separately into the commands that shut
 * it down again. The tool and package steps are built first, because their commands tell which
 * programs must already exist, yet the checks for those programs come first in the finished plan.
 * After them come tools, packages, project dependencies and services. The first failed command
 * lookup, or a failed digest, ends planning with an error and no partial plan.
 */
#include "zelk_env/plan.hpp"

#include <algorithm>
#include <fmt/format.h>

namespace zelk_env::plan {

std::string_view kind_name(StepKind kind) {
  switch (kind) {
    case StepKind::preflight: return "preflight";
    case StepKind::toolchain: return "toolchain";
    case StepKind::package: return "package";
    case StepKind::deps: return "deps";
    case StepKind::service: return "service";
  }
  // Reached only by a value outside the enumerators; it gives the function a result on every path.
  return "preflight";
}

std::expected<Plan, PlanError> plan(const spec::EnvSpec& spec, bool include_deps) {
  std::vector<std::string> needed;
  // Keeps each program once, in the order of first need, so ten packages that need the same
  // program lead to one preflight step.
  auto need = [&](const std::optional<std::string>& program) {
    if (program && std::find(needed.begin(), needed.end(), *program) == needed.end()) needed.push_back(*program);
  };
  std::vector<Step> tools;
  for (const auto& tool : spec.toolchain.tools) {
    auto c = derudurs::toolchain_commands(spec.toolchain.derudur, tool);
    if (!c) return std::unexpected(PlanError{c.error(), {}});
    Step s;
    s.id = "toolchain:" + tool.name;
    s.title = fmt::format("{} {}", tool.name, tool.version);
    s.check = c->check;
    s.install = c->install;
    s.kind = StepKind::toolchain;
    tools.push_back(std::move(s));
    need(c->needs);
  }
  std::vector<Step> packages;
  for (const auto& p : spec.packages) {
    auto c = derudurs::package_commands(p);
    if (!c) return std::unexpected(PlanError{c.error(), {}});
    const std::string suffix = p.global ? "" : " (this project)";
    Step s;
    // The id holds the derudur as well as the name, so the same package name from two derudurs
    // gives two distinct ids.
    s.id = fmt::format("package:{}/{}", p.derudur, p.name);
    s.title = p.version ? fmt::format("{} {} via {}{}", p.name, *p.version, p.derudur, suffix)
                        : fmt::format("{} via {}{}", p.name, p.derudur, suffix);
    s.check = c->check;
    s.install = c->install;
    s.kind = StepKind::package;
    packages.push_back(std::move(s));
    need(c->needs);
  }
  Plan out;
  for (const auto& program : needed) {
    Step s;
    s.id = "preflight:" + program;
    s.title = program + " is available here";
    // The program name is quoted by sq before it enters the shell line. The step has a check and
    // no install: it can only find the program or not.
    s.check = fmt::format("command -v {} >/dev/null 2>&1", derudurs::sq(program));
    s.kind = StepKind::preflight;
    out.steps.push_back(std::move(s));
  }
  for (auto& s : tools) out.steps.push_back(std::move(s));
  for (auto& s : packages) out.steps.push_back(std::move(s));
  // The setup command goes in as an install without a check, so the step itself cannot show that
  // the work is already done.
  if (include_deps && spec.lifecycle.setup) {
    Step s;
    s.id = "deps:setup";
    s.title = "project dependencies";
    s.install = spec.lifecycle.setup;
    s.kind = StepKind::deps;
    out.steps.push_back(std::move(s));
  }
  for (const auto& svc : spec.services) {
    Step s;
    s.id = "service:" + svc.name;
    s.title = svc.name + " running";
    // One command serves twice, as the check for whether the service is already up and as the
    // probe after its start. Without it there is nothing to wait for, so wait_secs becomes 0
    // whatever the spec says.
    s.check = svc.ready;
    s.install = svc.start;
    s.ready = svc.ready;
    s.wait_secs = svc.ready ? svc.wait_secs : 0;
    s.kind = StepKind::service;
    out.steps.push_back(std::move(s));
  }
  // The digest covers the spec and not the steps, so plans made with and without include_deps
  // carry the same one.
  auto digest = spec.digest();
  if (!digest) return std::unexpected(PlanError{std::nullopt, digest.error().message});
  out.digest = *digest;
  out.version = spec.version;
  return out;
}

// Services stop in the reverse of their start order, so one that relies on an earlier service goes
// down before it. Those without a stop command are left out, and the archive command comes last.
std::vector<std::pair<std::string, std::string>> teardown(const spec::EnvSpec& spec) {
  std::vector<std::pair<std::string, std::string>> out;
  for (auto it = spec.services.rbegin(); it != spec.services.rend(); ++it)
    if (it->stop) out.emplace_back("service:" + it->name, *it->stop);
  if (spec.lifecycle.archive) out.emplace_back("archive", *spec.lifecycle.archive);
  return out;
}

}  // namespace zelk_env::plan
