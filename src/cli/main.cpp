// The zelk program.

#include <cstdio>
#include <cstdlib>

#include "cli/app.hpp"

int main(int argc, char** argv) {
  const int status = zelk::app::run(argc, argv);
  std::fflush(stdout);
  std::fflush(stderr);
  // Ends at once: background threads still waiting on the network are dropped with the process
  // instead of racing the static destructors.
  std::_Exit(status);
}
