#pragma once
// Whether a command-line program is installed: where the search path finds
// it and the first line of its "--version".

#include <chrono>
#include <expected>
#include <optional>
#include <string>

#include "zelk/json.hpp"
#include "zelk/repo.hpp"

namespace zelk_shell::cli_detect {

struct CliDetectResult {
  bool installed = false;
  std::optional<std::string> path;
  std::optional<std::string> version;
};

zelk::Json to_json(const CliDetectResult& result);

// A version probe that does not end in this is stopped with its group.
inline constexpr std::chrono::seconds kProbeTimeout{10};

// Only a bare program name is looked up: a name with a '/' would run any
// file the page points at, and one that begins with '-' is no program name.
CliDetectResult detect(const zelk::repo::Context& context, const std::string& name,
                       std::chrono::milliseconds timeout = kProbeTimeout);

}  // namespace zelk_shell::cli_detect
