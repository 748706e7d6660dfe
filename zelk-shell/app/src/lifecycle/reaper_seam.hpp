#pragma once
// The tracked-children step of the teardown on the process-wide table of
// long-lived children: the table's own sweep stops them, and the step logs
// what each sweep found.

#include "lifecycle/teardown.hpp"

namespace zelk_shell::lifecycle {

// Sets `take_tracked` and `terminate_tree` of `steps`.
void plug_child_reaper(TeardownSteps& steps);

}  // namespace zelk_shell::lifecycle
