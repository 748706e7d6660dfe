#pragma once
// What the intent-gate commands take from their process: the working
// directory, the index a running git hook names, colour per stream, the path
// of this program; and writing their captured output.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <system_error>

#include "cli/app.hpp"
#include "cli/commands/process_edge.hpp"
#include "guard/verify_intent/verify.hpp"
#include "zelk/fs.hpp"

namespace zelk::app::cmd::gate_edge {

inline ::zelk::verify_intent::Invocation invocation(const Context& ctx) {
  ::zelk::verify_intent::Invocation inv;
  inv.cwd = process_edge::cwd();
  if (const char* index = std::getenv("GIT_INDEX_FILE")) inv.git_index_file = index;
  inv.out_style.on = ctx.colour_stdout;
  inv.err_style.on = ctx.colour_stderr;
  return inv;
}

// The running program as the system names it, else "zelk".
inline std::string program_path() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec || p.empty() ? std::string("zelk") : p.string();
}

// Writes what the body printed and ends on its status; a failed body's message
// follows its output on standard error as the "✗" line in the gate's own red.
inline Exit finish(const std::ostringstream& out, const std::ostringstream& err, const Result<int>& status,
                   const ::zelk::verify_intent::Invocation& inv) {
  process_edge::write_stdout(out.str());
  std::string tail = err.str();
  if (!status) tail += inv.err_style.red("✗") + " " + status.error().message + "\n";
  (void)fs::write_all(2, tail);
  return Exit::status_if_nonzero(status.value_or(1));
}

}  // namespace zelk::app::cmd::gate_edge
