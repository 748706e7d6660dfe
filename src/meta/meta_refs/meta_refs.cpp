/*
 * Runs the push, pull, log and verify subcommands that share notes between clones. Two planes,
 * intent and proof, each live in a local notes ref and have an incoming ref used during a pull.
 * The notes layer reads and writes the notes through libgit2, while network transfers go through
 * the git program. A push writes both planes locally before sending them; a pull fetches and
 * merges intent first, then proof. Reports are printed as text or JSON, and push and verify can
 * still return an error after printing theirs.
 */
#include "meta/meta_refs/meta_refs.hpp"

#include <git2.h>

#include <algorithm>
#include <chrono>

#include "meta/notes/notes.hpp"
#include "zelk/json.hpp"
#include "zelk/proc.hpp"
#include "zelk/text.hpp"

namespace zelk::meta {
namespace {

namespace stdfs = std::filesystem;
using notes::kIntentIncoming;
using notes::kIntentRef;
using notes::kProofIncoming;
using notes::kProofRef;

// The time comes from the context's clock, so whoever supplies the context also decides the times
// stamped on note commits.
std::int64_t now_seconds(const repo::Context& context) {
  return std::chrono::duration_cast<std::chrono::seconds>(context.now().time_since_epoch()).count();
}

// A lookup that fails for whatever reason counts as absent, which push_ref reports as nothing to
// push.
bool ref_exists(git_repository* repo, std::string_view ref) {
  git::Reference r;
  const std::string name(ref);
  return git_reference_lookup(git::out_ptr(r), repo, name.c_str()) == 0;
}

// The bytes go in as unsigned char because tolower is undefined for negative values, which a plain
// char may hold for non-ASCII text.
std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
  return text;
}

std::string u(std::size_t n) { return std::to_string(n); }

// At most one of pushed and error is set. Neither is set when the ref does not exist yet or when
// no push was tried.
struct PushOutcome {
  bool exists = false;
  bool pushed = false;
  std::optional<std::string> error;
};

PushOutcome push_ref(git_repository* repo, const std::string& remote, std::string_view ref) {
  PushOutcome o;
  o.exists = ref_exists(repo, ref);
  if (!o.exists) return o;
  // The refspec has no leading plus, so git refuses to overwrite a remote ref that has moved on.
  // That refusal ends up in error and leads to the advice to pull first.
  GitRun run = git_transport(git_cwd(repo), remote_args("push", {}, remote, {std::string(ref)}));
  if (run.ok) {
    o.pushed = true;
  } else {
    o.error = run.text;
  }
  return o;
}

std::string push_line(const term::Paint& p, std::string_view ref, const std::string& remote, const PushOutcome& o) {
  if (o.pushed) return "  " + p.green("✓") + " pushed " + std::string(ref) + " → " + remote + "\n";
  if (o.error) return "  " + p.red("✗") + " push of " + std::string(ref) + " failed: " + *o.error + "\n";
  return "  " + p.dim("·") + " nothing to push — no " + std::string(ref) + " ref yet\n";
}

// Writes both planes before touching the network, so a failed push loses no notes: they stay in
// the local refs for the next attempt. A write error returns at once without a report.
Result<void> run_push(git_repository* repo, const repo::Context& context, const MetaCommand& c, std::ostream& out,
                      const term::Paint& p) {
  auto intent = notes::write_notes_for_range(repo, c.range, now_seconds(context));
  if (!intent) return std::unexpected(intent.error());
  auto proof = notes::write_proof_for_range(repo, c.range, now_seconds(context));
  if (!proof) return std::unexpected(proof.error());
  PushOutcome ip, pp;
  // The second plane is pushed even if the first failed, so one run shows the state of both. With
  // no_push the outcomes keep their defaults and the command succeeds.
  if (!c.no_push) {
    ip = push_ref(repo, c.remote, kIntentRef);
    pp = push_ref(repo, c.remote, kProofRef);
  }
  if (c.json) {
    // The intent counts sit at the top level and the proof counts under their own key. A false
    // pushed without push_error means there was no ref to send or pushing was switched off.
    Json j = intent->to_json();
    j["pushed"] = ip.pushed;
    j["remote"] = c.remote;
    j["notes_ref"] = kIntentRef;
    j["proof"] = proof->to_json();
    j["proof_pushed"] = pp.pushed;
    j["proof_ref"] = kProofRef;
    if (ip.error) j["push_error"] = *ip.error;
    if (pp.error) j["proof_push_error"] = *pp.error;
    out << json::dump_pretty(j) << "\n";
  } else {
    out << p.bold("meta push") << " " << u(intent->commits_in_range) << " commit(s) in range · "
        << u(intent->commits_noted) << " noted · " << u(intent->rows_attached) << " row(s) attached ("
        << u(intent->rows_windowed) << " windowed, " << u(intent->rows_unmatched) << " unmatched→newest) · "
        << u(intent->rows_already_noted) << " already noted\n";
    out << "  " << p.dim("·") << " proof: " << u(proof->commits_proven) << " commit(s) proven · "
        << u(proof->commits_changed) << " snapshot(s) written\n";
    if (c.no_push) {
      out << "  " << p.dim("·") << " push skipped (--no-push)\n";
    } else {
      out << push_line(p, kIntentRef, c.remote, ip) << push_line(p, kProofRef, c.remote, pp);
    }
  }
  // The error is built after the report is out. If both planes fail, the reasons are joined with a
  // semicolon into one message, followed by the hint.
  std::vector<std::string> failures;
  if (ip.error) failures.push_back(std::string(kIntentRef) + ": " + *ip.error);
  if (pp.error) failures.push_back(std::string(kProofRef) + ": " + *pp.error);
  if (failures.empty()) return {};
  std::string joined;
  for (const auto& f : failures) joined += (joined.empty() ? "" : "; ") + f;
  return fail("push to '" + c.remote + "' failed — " + joined + "\nhint: run `zelk meta pull --remote " + c.remote +
              "` to merge the remote's notes first, then push again");
}

// Fetches one plane into its incoming ref; false when the remote has none.
Result<bool> fetch_plane(git_repository* repo, const std::string& remote, std::string_view ref,
                         std::string_view incoming) {
  // The plus lets the fetch overwrite an incoming ref left by a pull that stopped halfway. The
  // local notes ref is not the target, so fetching alone changes none of its notes.
  const std::string spec = "+" + std::string(ref) + ":" + std::string(incoming);
  GitRun run = git_transport(git_cwd(repo), remote_args("fetch", {}, remote, {spec}));
  if (run.ok) return true;
  // A remote without the ref is the normal state before anyone has pushed notes, so it must not
  // end the pull as an error.
  if (missing_remote_ref(run.text)) return false;
  return fail("fetch of " + std::string(ref) + " from '" + remote + "' failed: " + run.text);
}

// Handles the planes one after the other. If the proof plane fails, the intent notes merged before
// it stay merged, but no report is printed; a repeated pull can continue from there.
Result<void> run_pull(git_repository* repo, const repo::Context& context, const MetaCommand& c, std::ostream& out,
                      const term::Paint& p) {
  // Keeps its default values when the remote has no intent ref, and the report below then says
  // there was nothing to merge.
  notes::PullReport intent;
  auto fetched = fetch_plane(repo, c.remote, kIntentRef, kIntentIncoming);
  if (!fetched) return std::unexpected(fetched.error());
  if (*fetched) {
    auto merged = notes::merge_incoming_notes(repo, now_seconds(context));
    if (!merged) return std::unexpected(merged.error());
    intent = *merged;
  }
  notes::ProofPullReport proof;
  fetched = fetch_plane(repo, c.remote, kProofRef, kProofIncoming);
  if (!fetched) return std::unexpected(fetched.error());
  if (*fetched) {
    auto merged = notes::merge_incoming_proof(repo, now_seconds(context));
    if (!merged) return std::unexpected(merged.error());
    proof = *merged;
  }
  if (c.json) {
    Json j = intent.to_json();
    j["remote"] = c.remote;
    j["notes_ref"] = kIntentRef;
    j["proof"] = proof.to_json();
    j["proof_ref"] = kProofRef;
    out << json::dump_pretty(j) << "\n";
    return {};
  }
  if (intent.incoming_present) {
    out << p.bold("meta pull") << " " << u(intent.commits_seen) << " noted commit(s) fetched · "
        << u(intent.commits_updated) << " updated · " << u(intent.lines_added) << " line(s) merged\n";
  } else {
    out << p.bold("meta pull") << " no " << kIntentRef << " on '" << c.remote << "' yet — nothing to merge\n";
  }
  if (proof.incoming_present) {
    out << "  " << p.dim("·") << " proof: " << u(proof.commits_seen) << " commit(s) fetched · "
        << u(proof.commits_updated) << " updated (newest wins)\n";
  } else {
    out << "  " << p.dim("·") << " no " << kProofRef << " on '" << c.remote << "' yet\n";
  }
  return {};
}

// Prints the newest noted commits with their rows and proof. An empty result is a success: text
// output explains how to get notes, JSON gives an empty array.
Result<void> run_log(git_repository* repo, const MetaCommand& c, std::ostream& out, const term::Paint& p) {
  auto entries = notes::collect_log(repo, c.limit);
  if (!entries) return std::unexpected(entries.error());
  if (c.json) {
    Json list = Json::array();
    for (const auto& e : *entries) list.push_back(e.to_json());
    out << json::dump_pretty(list) << "\n";
    return {};
  }
  if (entries->empty()) {
    out << "no " << kIntentRef << " notes on HEAD — `zelk meta push` to write them, `zelk meta pull` to fetch a "
                                  "teammate's\n";
    return {};
  }
  using notes::shown;
  // Summaries and rows can come from other people's clones, so they pass through shown, which
  // replaces control characters before they reach the terminal.
  for (const auto& e : *entries) {
    out << p.yellow(e.short_sha) << "  " << shown(e.summary) << "\n";
    for (const auto& r : e.rows) {
      std::string who = r.key_id ? r.agent_id + "/" + *r.key_id : r.agent_id;
      out << "         " << p.bold(shown(who)) << " · " << shown(r.intent) << " · "
          << p.dim(shown(r.intent_type.value_or("untyped"))) << "\n";
    }
    if (e.proof) {
      const auto& pr = *e.proof;
      // Every verdict other than verified and partial falls into the last branch, including a word
      // this version does not know.
      std::string mark = pr.verdict == "verified"  ? p.green("✓ Proven " + u(pr.ok) + "/" + u(pr.total))
                         : pr.verdict == "partial" ? p.yellow("◐ Almost " + u(pr.ok) + "/" + u(pr.total))
                                                   : p.dim("· Not wired");
      out << "         " << mark << "\n";
    }
  }
  return {};
}

// Prints the audit and then turns its findings into the command's result, so the details are
// visible even when the command fails.
Result<void> run_verify(git_repository* repo, const MetaCommand& c, std::ostream& out, const term::Paint& p) {
  auto report = notes::verify_range(repo, c.range);
  if (!report) return std::unexpected(report.error());
  const auto& r = *report;
  if (c.json) {
    out << json::dump_pretty(r.to_json()) << "\n";
  } else {
    using notes::shown;
    if (r.per_commit.empty()) out << "no commits to verify in range\n";
    for (const auto& pc : r.per_commit) {
      std::string intent = pc.has_intent ? p.green("intent") : p.dim("no-intent");
      std::string proof;
      // The binding is tested before the verdict, so a verified note copied from another commit is
      // shown as mis-bound and not as proven.
      if (!pc.proof) {
        proof = p.dim("· unproven");
      } else if (!pc.binding_ok) {
        proof = p.red("✗ proof mis-bound");
      } else if (pc.proof->verdict == "verified") {
        proof = p.green("✓ proven " + u(pc.proof->ok) + "/" + u(pc.proof->total));
      } else if (pc.proof->verdict == "partial") {
        proof = p.yellow("◐ partial " + u(pc.proof->ok) + "/" + u(pc.proof->total));
      } else {
        proof = p.dim("· not wired");
      }
      out << p.yellow(pc.short_sha) << "  " << shown(pc.summary) << "  " << intent << " · " << proof << "\n";
    }
    for (const auto& issue : r.issues) out << "  " << p.red("✗") << " " << shown(issue) << "\n";
    out << p.bold("meta verify") << " " << u(r.commits) << " commits · " << u(r.intent_covered) << " with intent · "
        << u(r.proven) << " proven";
    if (r.partial > 0) out << " · " << u(r.partial) << " partial";
    // With 5 proofs, 2 proven and 1 partial this prints 2. Comparing before subtracting keeps the
    // unsigned difference from wrapping.
    if (r.proofs > r.proven + r.partial) out << " · " << u(r.proofs - (r.proven + r.partial)) << " not wired";
    out << "\n";
    if (r.truncated)
      out << "  " << p.dim("·") << " showing the most recent " << u(r.commits)
          << " commits — history continues past this\n";
    if (!r.ok) out << "  " << p.red("✗") << " issues found — see above\n";
  }
  // Issues fail the command with or without strict, and they come first: the strict check below is
  // reached only with an issue-free report. It fails if some listed commit has no proof.
  if (!r.ok)
    return fail("verify failed: " + u(r.issues.size()) + " commit(s) carry a proof note that is mis-bound or unreadable");
  if (c.strict && r.commits > r.proofs)
    return fail("verify --strict: " + u(r.commits - r.proofs) + " of " + u(r.commits) + " commit(s) lack a proof note");
  return {};
}

}  // namespace

Result<git::Repository> open_repo(const repo::Context& context) {
  // The library has to be initialised before the first libgit2 call, and this is where every
  // subcommand passes first.
  git::init();
  git::Repository repo;
  // Flags of 0 make libgit2 search upward through the parent directories, so the command works
  // from a subdirectory too.
  if (git_repository_open_ext(git::out_ptr(repo), context.cwd.c_str(), 0, nullptr) < 0)
    return fail("not inside a git repository (" + git::last_error_text("no repository found") + ")");
  return repo;
}

stdfs::path git_cwd(git_repository* repo) {
  if (auto tree = git::workdir(repo)) return *tree;
  return git::git_dir(repo);
}

GitRun git_transport(const stdfs::path& cwd, const std::vector<std::string>& args) {
  proc::Command cmd;
  cmd.program = "git";
  cmd.args = args;
  cmd.cwd = cwd;
  auto ran = proc::run(cmd);
  // A git that could not start has the same shape as one that failed, so callers test ok alone and
  // show text either way.
  if (!ran) return GitRun{false, "failed to spawn git: " + ran.error().message};
  // Error output may hold bytes that are not UTF-8, while this text can end up in a JSON report,
  // so such bytes are replaced first.
  std::string err(text::trim(json::utf8_lossy(ran->err)));
  return GitRun{ran->success(), std::move(err)};
}

// Options must come before the marker, because git reads everything after it as plain arguments. A
// push of ref R to origin gives push, --end-of-options, origin, R.
std::vector<std::string> remote_args(std::string_view verb, const std::vector<std::string>& options,
                                     const std::string& remote, const std::vector<std::string>& refspecs) {
  std::vector<std::string> args{std::string(verb)};
  args.insert(args.end(), options.begin(), options.end());
  args.emplace_back("--end-of-options");
  args.push_back(remote);
  args.insert(args.end(), refspecs.begin(), refspecs.end());
  return args;
}

// Compares in lower case and accepts both spellings. Another fetch error gives false, so
// fetch_plane reports it instead of taking it for an empty remote.
bool missing_remote_ref(std::string_view git_message) {
  const std::string l = lower(std::string(git_message));
  return l.find("couldn't find remote ref") != std::string::npos ||
         l.find("could not find remote ref") != std::string::npos;
}

Result<void> run_meta(const repo::Context& context, const MetaCommand& command, std::ostream& out,
                      const term::Paint& paint) {
  // The handle stays owned here while the subcommand works with the raw pointer, so it must
  // outlive the call.
  auto repo = open_repo(context);
  if (!repo) return std::unexpected(repo.error());
  switch (command.kind) {
    case MetaCommand::Kind::push: return run_push(repo->get(), context, command, out, paint);
    case MetaCommand::Kind::pull: return run_pull(repo->get(), context, command, out, paint);
    case MetaCommand::Kind::log: return run_log(repo->get(), command, out, paint);
    case MetaCommand::Kind::verify: return run_verify(repo->get(), command, out, paint);
  }
  return {};
}

}  // namespace zelk::meta
