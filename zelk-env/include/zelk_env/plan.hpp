#pragma once
// The ordered steps that bring a checkout to its declared environment, and
// the commands that take it down again. Pure: nothing is read or run here.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zelk_env/derudurs.hpp"
#include "zelk_env/spec.hpp"

namespace zelk_env::plan {

enum class StepKind { preflight, toolchain, package, deps, service };
// "preflight", "toolchain", "package", "deps", "service".
std::string_view kind_name(StepKind kind);

struct Step {
  std::string id;
  std::string title;
  std::optional<std::string> check;
  std::optional<std::string> install;
  std::optional<std::string> ready;
  std::uint32_t wait_secs = 0;
  StepKind kind = StepKind::preflight;
  friend bool operator==(const Step&, const Step&) = default;
};

struct Plan {
  std::string digest;
  std::vector<Step> steps;
  std::uint32_t version = 0;
};

struct PlanError {
  std::optional<derudurs::UnknownDerudur> unknown;
  std::string text;  // a digest failure
  std::string message() const { return unknown ? unknown->message() : text; }
};

std::expected<Plan, PlanError> plan(const spec::EnvSpec& spec, bool include_deps);
// (label, command): each service's stop, last declared first, then the
// archive script.
std::vector<std::pair<std::string, std::string>> teardown(const spec::EnvSpec& spec);

}  // namespace zelk_env::plan
