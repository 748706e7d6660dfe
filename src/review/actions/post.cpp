// Posting the last review on the branch's GitHub pull request through `gh`:
// findings on changed lines become inline comments, the rest the review's body.

#include <fmt/format.h>

#include <string>

#include "review/actions/actions.hpp"
#include "zelk/fs.hpp"
#include "zelk/json.hpp"
#include "zelk/paint.hpp"
#include "zelk/proc.hpp"
#include "zelk/text.hpp"
#include "zelk_prdiff/diff_index.hpp"

namespace zelk::review {
namespace {

using findings::Finding;
using findings::Severity;

// `gh` asks GitHub over the network: a call that hangs is given up.
constexpr auto kGhTimeout = std::chrono::minutes(5);

// Shifts only the ASCII letters a to z, so the result does not depend on the locale and other
// bytes pass through unchanged.
std::string upper_label(Severity s) {
  std::string l(findings::to_string(s));
  for (char& c : l)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return l;
}

// Joins the arguments for messages alone: nothing is quoted, so the text is not a command line to
// run again. run_post compares against this exact spacing when it shortens an error.
std::string joined_args(const std::vector<std::string>& args) {
  std::string out;
  for (const auto& a : args) {
    if (!out.empty()) out += ' ';
    out += a;
  }
  return out;
}

}  // namespace

namespace github {

// Runs `gh` in ctx.cwd, which is how it knows the repository when no argument names one. Success
// means the process started, answered in time and exited with 0; stdout then comes back untrimmed,
// so callers trim or parse it. When input is given it is fed to the child's stdin.
Result<std::string> gh(const repo::Context& ctx, const std::vector<std::string>& args, std::optional<std::string> input) {
  proc::Command c;
  c.program = "gh";
  c.args = args;
  c.cwd = ctx.cwd;
  // Hands the child the same PATH that ensure_gh searches, taken from the context and not from
  // this process.
  if (auto path = ctx.var("PATH")) c.env.emplace_back("PATH", *path);
  c.timeout = kGhTimeout;
  c.stdin_data = std::move(input);
  auto out = proc::run(c);
  if (!out) return fail(fmt::format("failed to run gh {}: {}", joined_args(args), out.error().message));
  // The 5 is written apart from kGhTimeout, so the two must be changed together.
  if (out->timed_out) return fail(fmt::format("gh {} failed: no answer within {} minutes", joined_args(args), 5));
  if (out->exit_code != 0)
    return fail(fmt::format("gh {} failed: {}", joined_args(args), text::trim(json::utf8_lossy(out->err))));
  return json::utf8_lossy(out->out);
}

// Looks for a file named gh in each PATH directory and stops at the first hit. It does not test
// the execute bit or the login, so a later call can still fail. A context without PATH fails at
// once.
Result<void> ensure_gh(const repo::Context& ctx) {
  if (auto path = ctx.var("PATH")) {
    std::size_t at = 0;
    // With "/a:/b" (size 5) the first turn takes "/a" and sets at to 3; the second finds no colon,
    // takes "/b" and sets at to 6, which is past the size and ends the loop.
    while (at <= path->size()) {
      auto colon = path->find(':', at);
      std::string dir = path->substr(at, colon == std::string::npos ? std::string::npos : colon - at);
      at = colon == std::string::npos ? path->size() + 1 : colon + 1;
      // Two colons in a row or one at the end give an empty entry, which is passed over and not
      // read as the current directory.
      if (dir.empty()) continue;
      std::error_code ec;
      // The error_code form makes an unreadable directory count as no match instead of throwing.
      // Symbolic links are followed, so a link to the real program is accepted.
      if (std::filesystem::is_regular_file(std::filesystem::path(dir) / "gh", ec)) return {};
    }
  }
  return fail(
      "GitHub CLI `gh` not found on PATH. Install it (https://cli.github.com/) and run `gh auth login`, then retry.");
}

}  // namespace github

// Takes the findings from the saved review or a fresh engine run, asks `gh` for the repository,
// the pull request and its diff, then builds one payload and either prints or posts it. A dry run
// makes the same read calls, so it needs `gh` and a pull request too.
Result<void> run_post(const repo::Context& ctx, const PostOptions& options, Terminal& term) {
  auto root = resolve_repo_root(ctx);
  if (!root) return std::unexpected(root.error());
  repo::Context here = ctx;
  here.cwd = *root;
  auto agents = zelk_agents::Registry::with_defaults(ctx);
  ReviewRoles roles = load_or_seed(ctx, *root, agents);
  // The base matters only when no saved review can be loaded; a loaded one is posted as it stands.
  std::string base = options.base ? std::string(text::trim(*options.base)) : roles.base;
  term::Paint p{term.colour};
  LastReview review;
  if (auto last = load_last_review(*root)) {
    review = std::move(*last);
  } else {
    if (base.starts_with('-')) return fail(fmt::format("base '{}' must be a revision, not an option", base));
    // Left out in JSON mode, where the output has to stay parseable.
    if (!options.json) term.out << fmt::format("{} no prior `zelk review run` — running Zelk engine…\n", p.dim("·"));
    auto pass = run_zelk_reviewer(ctx, *root, base);
    review.findings = std::move(pass.findings);
    review.risk_label = pass.risk_label;
    review.risk_score = pass.risk_score;
  }
  if (auto ok = github::ensure_gh(here); !ok) return std::unexpected(ok.error());
  auto slug = github::gh(here, {"repo", "view", "--json", "nameWithOwner", "-q", ".nameWithOwner"});
  if (!slug) return std::unexpected(slug.error());
  std::string name(text::trim(*slug));
  auto slash = name.find('/');
  if (slash == std::string::npos) return fail(fmt::format("unexpected repo slug from gh: {}", Json(name).dump()));
  // Splits at the first slash: "acme/tool" gives owner "acme" and repository "tool".
  std::string owner = name.substr(0, slash), repo_name = name.substr(slash + 1);
  std::vector<std::string> view_args{"pr", "view"};
  // Without a number, `gh pr view` picks the pull request of the current branch.
  if (options.pr) view_args.push_back(std::to_string(*options.pr));
  view_args.insert(view_args.end(), {"--json", "number,headRefOid"});
  auto view = github::gh(here, view_args);
  if (!view) return std::unexpected(view.error());
  auto pr = json::parse(*view);
  if (!pr) return fail(fmt::format("could not parse `gh pr view` output: {}", pr.error().message));
  // The type tests here and on the next line come first because the two get calls below rely on
  // them.
  if (!pr->is_object() || !pr->contains("number") || !(*pr)["number"].is_number_unsigned())
    return fail("no PR found for the current branch — pass a PR number");
  if (!pr->contains("headRefOid") || !(*pr)["headRefOid"].is_string()) return fail("gh did not return the PR head commit");
  std::uint64_t number = (*pr)["number"].get<std::uint64_t>();
  std::string head = (*pr)["headRefOid"].get<std::string>();
  if (auto ok = github::ensure_gh(here); !ok) return std::unexpected(ok.error());
  // Asks by the number just returned, so the diff belongs to the same pull request as the head
  // commit even when the user gave no number.
  auto diff = github::gh(here, {"pr", "diff", std::to_string(number)});
  if (!diff) return std::unexpected(diff.error());
  auto index = zelk_prdiff::DiffIndex::parse(*diff);

  // Starting at Info means a review without findings reports INFO. std::max compares the
  // enumerators, so Severity has to be declared from mildest to gravest.
  Severity worst = Severity::Info;
  for (const auto& f : review.findings) worst = std::max(worst, f.severity);
  std::string body = fmt::format(
      "## 🔍 Zelk review\n\n**Risk:** {} (score {}) · **{}** finding(s) · worst severity **{}**\n\n_Inline comments below "
      "are anchored to the exact changed lines._",
      review.risk_label, review.risk_score, review.findings.size(), upper_label(worst));
  Json comments = Json::array();
  std::vector<std::string> others;
  for (const auto& f : review.findings) {
    // Stays empty when the finding names no file or the index cannot place it in the diff; such a
    // finding is listed in the body, so none is dropped.
    std::optional<zelk_prdiff::DiffAnchor> anchor;
    if (f.file) anchor = index.resolve(*f.file, f.line, f.start_line);
    if (anchor) {
      Json c = Json::object();
      c["path"] = anchor->path;
      c["line"] = anchor->line;
      // RIGHT is the new version of the file in GitHub's split view, the side that holds added
      // lines.
      c["side"] = "RIGHT";
      // The two start fields go together and are set only for a comment that spans several lines.
      if (anchor->start_line) {
        c["start_line"] = *anchor->start_line;
        c["start_side"] = "RIGHT";
      }
      c["body"] = fmt::format("**{}** — {}\n\n_flagged by Zelk ({})_", upper_label(f.severity), f.title, f.source);
      comments.push_back(std::move(c));
      continue;
    }
    // File and line give " (`a.cpp:12`)", a file alone gives " (`a.cpp`)", and no file gives
    // nothing, even if a line is set.
    std::string where = f.file && f.line ? fmt::format(" (`{}:{}`)", *f.file, *f.line) : f.file ? fmt::format(" (`{}`)", *f.file) : "";
    others.push_back(fmt::format("**{}** — {}{} _[{}]_", upper_label(f.severity), f.title, where, f.source));
  }
  if (!others.empty()) {
    body += "\n\n#### Other findings (not on changed lines)\n";
    for (const auto& o : others) body += "\n- " + o;
  } else if (comments.empty()) {
    // Reached only when there are no findings, which means a fresh engine run, since
    // load_last_review rejects an empty report.
    body += "\n\n_No actionable findings._";
  }
  Json payload = Json::object();
  payload["commit_id"] = head;
  // COMMENT submits the review at once without approving or requesting changes.
  payload["event"] = "COMMENT";
  payload["body"] = body;
  // Counted before the array is moved into the payload below, because both kinds of report still
  // need the number afterwards.
  std::size_t inline_count = comments.size();
  if (!comments.empty()) payload["comments"] = std::move(comments);
  std::string where = fmt::format("{}/{}#{}", owner, repo_name, number);
  if (options.dry_run) {
    if (options.json) {
      term.out << payload.dump(2) << "\n";
      return {};
    }
    term.out << fmt::format("\n{} dry run — would post {} inline comment(s) to {} (commit {})\n", p.bold("🔍"), inline_count,
                            p.cyan(where), p.dim(head.substr(0, 8)));
    term.out << "\n" << payload.dump(2) << "\n";
    return {};
  }
  if (auto ok = github::ensure_gh(here); !ok) return std::unexpected(ok.error());
  std::string endpoint = fmt::format("repos/{}/{}/pulls/{}/reviews", owner, repo_name, number);
  // The payload travels through stdin (`--input -`), so its size is not bound by the limit on
  // argument length.
  auto answer = github::gh(here, {"api", endpoint, "--method", "POST", "--input", "-"}, payload.dump());
  if (!answer) {
    // The runner's own words name the arguments; the caller wants the endpoint.
    std::string msg = answer.error().message;
    // Must match word for word what gh() builds from the arguments above. A timeout carries the
    // same prefix and is shortened too: "gh api <endpoint> failed: no answer within 5 minutes".
    std::string prefix = fmt::format("gh api {} --method POST --input - failed: ", endpoint);
    if (msg.starts_with(prefix)) return fail(fmt::format("gh api {} failed: {}", endpoint, msg.substr(prefix.size())));
    if (msg.starts_with("failed to run gh")) return fail(fmt::format("failed to spawn gh api: {}", msg));
    return std::unexpected(answer.error());
  }
  auto reply = json::parse(*answer);
  if (!reply) return fail(fmt::format("parse gh api response: {}", reply.error().message));
  // The review is already on GitHub at this point, so a reply without a usable html_url gets a
  // placeholder and not an error.
  std::string url = reply->is_object() && reply->contains("html_url") && (*reply)["html_url"].is_string()
                        ? (*reply)["html_url"].get<std::string>()
                        : std::string("(review posted)");
  if (options.json) {
    Json o = Json::object();
    o["posted"] = true;
    o["pr"] = number;
    o["inline_comments"] = inline_count;
    o["url"] = url;
    term.out << o.dump() << "\n";
    return {};
  }
  term.out << fmt::format("\n{} posted {} inline comment(s) to {} — {}\n", p.bold_green("✓"), inline_count, p.cyan(where),
                          p.wrap("4", url));
  return {};
}

}  // namespace zelk::review
