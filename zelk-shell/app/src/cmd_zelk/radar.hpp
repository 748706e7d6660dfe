#pragma once
// The team radar of a repository as `zelk radar show --json` reports it, with
// the local git user under `me` and, when asked, the wider conflict list that
// also holds possible collisions. A program that gives no report yields an
// empty report of the same shape.

#include <chrono>
#include <expected>
#include <filesystem>
#include <string>

#include "zelk/json.hpp"
#include "zelk/repo.hpp"

namespace zelk_shell::radar {

inline constexpr std::chrono::seconds kRunLimit{5};

zelk::Json fallback_report();

std::expected<zelk::Json, std::string> report(const zelk::repo::Context& context, const std::filesystem::path& root,
                                              bool include_possible,
                                              std::chrono::milliseconds limit = kRunLimit);

}  // namespace zelk_shell::radar
