// zelk trace.

#include <cstdio>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "cli/app.hpp"
#include "cli/commands/process_edge.hpp"
#include "cli/commands/reading.hpp"
#include "cli/commands/trace.hpp"
#include "code/trace_symbol/trace_symbol.hpp"
#include "zelk/fs.hpp"

namespace zelk::app::cmd::trace {

namespace {

// A trace with nothing kept inflates and reads dozens of notes of megabytes
// each, one after another on each of its threads. The allocator would give
// each note's memory back to the system when it is freed and fault it in
// again for the next one; a process this short keeps it instead. Setting
// either knob fixes glibc's mmap threshold at its default, which would map
// and unmap every buffer of 128 KiB and more per note: it is raised too.
void keep_freed_memory() {
#if defined(__GLIBC__)
  ::mallopt(M_TRIM_THRESHOLD, 1 << 30);
  ::mallopt(M_TOP_PAD, 64 << 20);
  ::mallopt(M_MMAP_THRESHOLD, 32 << 20);
#endif
}

}  // namespace

cli::Command declare() {
  using cli::Arg;
  return cli::Command("trace")
      .about("Trace a function — who changed it, every version, with intent")
      .arg(Arg::positional("function").required().help("Function name to trace"));
}

Result<Trace> read(const cli::Matches& m) {
  Trace r;
  ZELK_TAKE(r.function, reading::text(m, "function"));
  return r;
}

Exit run(Context& ctx, const cli::Matches& m) {
  auto args = read(m);
  if (!args) return Exit::error(args.error().message);
  const std::string& name = args->function;
  process_edge::write_stdout(trace_symbol::header(name, ctx.colour_stdout));
  const std::filesystem::path cwd = process_edge::cwd();
  auto store = checkpoint::CheckpointStore::open(cwd);
  if (!store) {
    (void)fs::write_all(2, "  " + styled(ctx.colour_stderr, "\x1b[31m", "✗") + " Not inside a git repository\n");
    (void)fs::write_all(1, "\n");
    return Exit::success();
  }
  keep_freed_memory();
  const auto t = trace_symbol::trace(*store, name, 40, cwd);
  (void)fs::write_all(1, trace_symbol::render(t, name, ctx.colour_stdout));
  return Exit::success();
}

}  // namespace zelk::app::cmd::trace
