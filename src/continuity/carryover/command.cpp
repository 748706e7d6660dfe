/*
 * Connects the carry-over's parts to the command line. For an export, the directory and mode are
 * checked first, then assembly pulls the session, transcript and memory through a source backed by
 * the checkout's stores, the record is redacted unless raw output was asked for, and it is
 * injected into an agent's file or printed as JSON or Markdown. Resuming goes the other way: it
 * looks up injected blocks, prints the first one redacted and then clears it from its file.
 * Redaction has to come before output, since the renderers are handed the record as it stands.
 */
#include "continuity/carryover/command.hpp"

#include <unistd.h>

#include <fmt/format.h>

#include "continuity/carryover/assemble.hpp"
#include "continuity/carryover/redact.hpp"
#include "continuity/carryover/render.hpp"
#include "intent/why/paint.hpp"
#include "memory/store/store.hpp"
#include "session/session_store/session_store.hpp"
#include "zelk/json.hpp"

namespace zelk::continuity {

namespace stdfs = std::filesystem;

namespace {

// The active agent session and its transcript as the checkout's session store
// keeps them, and the compact summary of the checkout's project memory. A checkout without a sessions directory has no session to carry,
// and the store is not asked there (its readers make their directories).
class StoredSessions final : public assemble::Sources {
 public:
  StoredSessions(const repo::Context& context, std::uint32_t pid) : store_(context, pid), memory_(context) {
    std::error_code ec;
    // The error_code overload gives false instead of throwing when the path is missing or cannot
    // be examined. The answer is taken once, so a directory made later is not noticed by this
    // object.
    present_ = stdfs::is_directory(store_.sessions_dir(), ec);
  }

  std::optional<model::SessionDigest> active_session() const override {
    // With no session returned, assembly does not ask for the transcript, so recent_turns stays
    // empty.
    if (!present_) return std::nullopt;
    auto s = store_.get_active_session();
    if (!s) return std::nullopt;
    model::SessionDigest d;
    d.session_id = s->session_id;
    d.agent_id = s->agent_id;
    d.model = s->model_name;
    d.branch = s->branch;
    d.base_commit = s->base_commit;
    d.started_at = s->started_at;
    d.last_activity = s->last_activity;
    d.files_touched = s->files_touched;
    d.first_prompt = s->first_prompt;
    if (s->summary) {
      d.summary = model::SessionSummaryBrief{s->summary->intent, s->summary->outcome, s->summary->open_items,
                                             s->summary->learnings};
    }
    return d;
  }

  std::vector<assemble::TranscriptEntry> transcript(std::string_view session_id) const override {
    std::vector<assemble::TranscriptEntry> out;
    if (!present_) return out;
    // Order matters: assembly keeps the tail of this list, the last 200 entries in full mode and
    // the last 12 otherwise.
    for (auto& e : store_.get_transcript(session_id))
      out.push_back(assemble::TranscriptEntry{std::move(e.role), std::move(e.content), e.timestamp});
    return out;
  }

  // Does not depend on present_, so a checkout without sessions can still hand over its memory.
  std::optional<Json> memory_summary() const override { return memory_.compact_summary(); }

 private:
  session::SessionDerudur store_;
  memory::MemoryStore memory_;
  bool present_ = false;
};

}  // namespace

std::unique_ptr<assemble::Sources> stored_sessions(const repo::Context& context, std::uint32_t pid) {
  return std::make_unique<StoredSessions>(context, pid);
}

Result<void> run_carryover(const repo::Context& context, const CarryoverInputs& in, std::ostream& out) {
  // A copy, so --repo moves only this run: cwd and root are replaced below, while the rest of the
  // caller's context stays in use.
  repo::Context here = context;
  if (!in.repo.empty() && in.repo != ".") {
    std::error_code ec;
    stdfs::path given(in.repo);
    // A relative path counts from the context's directory, not the process's: with cwd /src/tools,
    // ../app becomes /src/app. canonical also fails for a path that does not exist.
    stdfs::path resolved = stdfs::canonical(given.is_absolute() ? given : context.cwd / given, ec);
    if (ec) return fail(fmt::format("--repo {}: {}", in.repo, ec.message()));
    // canonical accepts a regular file too, so the directory test is separate.
    if (!stdfs::is_directory(resolved, ec)) {
      return fail(fmt::format("chdir {}: {}", resolved.string(), std::make_error_code(std::errc::not_a_directory).message()));
    }
    repo::Context at = repo::Context::at(resolved);
    here.cwd = at.cwd;
    here.root = at.root;
  }
  auto mode = model::parse_mode(in.mode);
  if (!mode) return fail(fmt::format("--mode must be `full` or `semantic`, got `{}`", in.mode));

  assemble::AssembleOptions opts;
  opts.target_agent = in.agent;
  opts.since_hours = in.since_hours;
  opts.max_intents = 25;
  opts.max_checkpoints = 8;
  opts.max_nodes = 40;
  opts.mode = *mode;
  // Assembly scrubs the texts it cuts, and redact_carryover goes over the finished record;
  // keep_raw has to turn off both.
  if (!in.keep_raw) opts.scrub = redact::redact_text;
  const StoredSessions sessions(here, static_cast<std::uint32_t>(::getpid()));
  model::ZelkCarryover record = assemble::assemble(here, opts, sessions);
  if (!in.keep_raw) redact::redact_carryover(record);

  if (in.inject) {
    // The name is dereferenced below, so a missing one must end the run here, before inject is
    // called.
    if (!in.agent) return fail("--inject requires --agent <name>");
    auto result = render::inject(record, *in.agent, here.cwd, here.var("PATH"));
    if (!result) return std::unexpected(result.error());
    if (in.json) {
      out << json::dump_pretty(result->to_json()) << "\n";
    } else {
      out << fmt::format("✓ {} {} (ZELK:RESUME section for {})\n", result->created ? "created" : "updated",
                         result->path, *in.agent);
      out << fmt::format("  → launch:  `{}`  (resumes from the injected context)\n", result->launch);
      out << fmt::format("  → auth:    {}\n", result->auth);
      if (!result->on_path) {
        out << fmt::format("  ⚠ `{}` not found on PATH — install it before launching\n", result->launch);
      }
    }
    return {};
  }
  if (in.json) {
    out << json::dump_pretty(record.to_json()) << "\n";
  } else {
    out << render::to_markdown(record);
  }
  return {};
}

void resume_injected(const repo::Context& context, bool keep, std::ostream& out, std::ostream& err, bool colour) {
  const why::Paint p{colour};
  auto blocks = render::find_resume_blocks(context.cwd);
  if (blocks.empty()) {
    out << "\n" << p.dim("↳") << " No injected carryover found in this repo.\n";
    out << "  " << p.dim("↳") << " A previous brain leaves one with: " << p.cyan("zelk carryover --inject --agent <name>")
        << "\n";
    out << "  " << p.dim("↳") << " Or resume a branch's session with: " << p.cyan("zelk resume <branch>") << "\n";
    return;
  }
  // The first block is taken as the freshest, which relies on the order find_resume_blocks
  // returns. Only this one is consumed; the others stay for a later run.
  const render::ResumeBlock& first = blocks.front();
  const std::string name = stdfs::path(first.path).filename().string();
  out << "\n" << p.bold("🔄") << " " << p.wrap("1;36", "Resuming carryover injected for " + first.agent) << "\n\n";
  if (blocks.size() > 1) {
    out << "  " << p.wrap("34", "ℹ") << " " << blocks.size()
        << " context files carry a carryover; using the freshest (" << p.cyan(name) << ").\n\n";
  }
  // The block is printed for the next agent: whatever wrote it (a raw
  // carry-over, a hand edit), credentials do not go out with it.
  out << redact::redact_text(first.body) << "\n";
  if (keep) {
    out << "\n" << p.bold_green("✓") << " Left the ZELK:RESUME block in " << p.cyan(name) << " (--keep).\n";
    return;
  }
  // Clearing comes after printing, so a failure here costs only a warning: the text has already
  // been shown.
  auto consumed = render::consume(first.path, context.cwd);
  if (consumed) {
    out << "\n" << p.bold_green("✓") << " Consumed — cleared the carryover from " << p.cyan(name)
        << " so it won't re-trigger.\n";
  } else {
    err << "warn: could not clear carryover from " << name << ": " << consumed.error().message << "\n";
  }
}

}  // namespace zelk::continuity
