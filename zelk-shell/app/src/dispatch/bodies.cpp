/*
 * Expands the command list into a fixed table of name, function and blocking flag, which find_body
 * searches from the front, giving null for an unknown name.
 */
#include "dispatch/bodies.hpp"

#include <array>

#include <fmt/format.h>

namespace zelk_shell::dispatch {

namespace {
// The key is spelled from the function's own name, so they cannot differ.
#define ZELK_SHELL_ENTRY(name, blocking) BodyEntry{#name, &bodies::name, blocking},
const std::array kBodies = {ZELK_SHELL_BODIES(ZELK_SHELL_ENTRY)};
#undef ZELK_SHELL_ENTRY
}  // namespace

std::span<const BodyEntry> built_bodies() { return kBodies; }

const BodyEntry* find_body(std::string_view name) {
  for (const BodyEntry& b : kBodies)
    if (b.name == name) return &b;
  return nullptr;
}

std::string bodies::state_not_managed(std::string_view key, std::string_view command) {
  return fmt::format("state not managed for field `{}` on command `{}`", key, command);
}

}  // namespace zelk_shell::dispatch
