#include <algorithm>

#include "dispatch/command_table.hpp"

namespace zelk_shell::dispatch {

const CommandEntry* find_command(std::string_view name) noexcept {
  if (name.size() < kMinNameLength || name.size() > kMaxNameLength) return nullptr;
  // The run of names of this length; an empty run answers without comparing.
  auto first = std::lower_bound(kCommands.begin(), kCommands.end(), name.size(),
                                [](const CommandEntry& e, std::size_t n) { return e.name.size() < n; });
  for (auto it = first; it != kCommands.end() && it->name.size() == name.size(); ++it) {
    if (it->name == name) return &*it;
  }
  return nullptr;
}

std::string_view owner_name(int number) noexcept {
  for (const Owner& o : kOwners)
    if (o.number == number) return o.name;
  return {};
}

}  // namespace zelk_shell::dispatch
