#pragma once
// The desktop program: its window on the embedded page, the bridge from the
// page to the command dispatcher, and a clean quit.

namespace zelk_shell {

// Runs the program; returns its exit status.
int run(int argc, char** argv);

}  // namespace zelk_shell
