// zelk why.

#include <filesystem>
#include <iostream>
#include <memory>
#include <system_error>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "cli/app.hpp"
#include "cli/commands/reading.hpp"
#include "cli/commands/why.hpp"
#include "history/readers/dialects.hpp"
#include "intent/why/report.hpp"
#include "zelk/repo.hpp"

namespace zelk::app::cmd::why {

cli::Command declare() {
  using cli::Arg;
  return cli::Command("why")
      .about("Why is this line the way it is? Commit + intent + the prompt someone typed.\n\n"
             "`zelk why src/main.rs:120` walks blame → commit → intent row → the agent session, and shows "
             "what the person actually asked for alongside what the agent said it was doing. A bare path "
             "answers for the file's last change.")
      .arg(Arg::positional("target").required().help(
          "`path/to/file.rs:120`, or a bare path for its most recent change"))
      .arg(Arg::flag("json").help("Emit the finding as JSON"));
}

Result<Why> read(const cli::Matches& m) {
  Why r;
  ZELK_TAKE(r.target, reading::text(m, "target"));
  r.json = m.flag("json");
  return r;
}

// A line's answer reads ahead from the moment the command line is parsed
// (see `start_reading_ahead`); a line that will not read fails in `run`.
std::shared_ptr<void> begin(const cli::Matches& m) {
  auto record = read(m);
  if (!record) return nullptr;
  std::error_code ec;
  const std::filesystem::path here = std::filesystem::current_path(ec);
  if (ec) return nullptr;
  return zelk::why::start_reading_ahead(record->target, record->json, here);
}

Exit run(Context& ctx, const cli::Matches& m) {
  auto record = read(m);
  if (!record) return Exit::error(record.error().message);
#ifdef __GLIBC__
  // The question reads a commit's note of megabytes (a packed blob is
  // inflated, then rebuilt through a chain of deltas, a new block of its
  // size at each step) in a process that lives a few milliseconds. Blocks
  // that large would each be a fresh mapping, touched page by page and
  // handed back when freed; from the heap, kept untrimmed, each step reuses
  // the memory the one before it freed.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 32 << 20);
  // The question's threads each take an arena of their own, which glibc
  // grows a page at a time, each step a change of the mapping under the
  // lock every page fault of every other thread takes. Arenas begin large
  // instead: the address space is only reserved, its pages made when used.
  mallopt(M_TOP_PAD, 4 << 20);
#endif
  const repo::Context& context = ctx.process;
  const history::WhyHistories histories(context);
  // The process ends once the answer is shown: what it leaves is never let go.
  auto* leftovers = new zelk::why::Leftovers;
  int status = zelk::why::run(context, record->target, record->json, histories,
                              {std::cout, std::cerr, ctx.colour_stdout, ctx.colour_stderr}, leftovers,
                              std::static_pointer_cast<zelk::why::git_access::NoteAhead>(std::move(ctx.begun)));
  return Exit::status(status);
}

}  // namespace zelk::app::cmd::why
