// zelk pr commit-review: the cloud service's per-commit reviews of a pull request.

#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <sstream>

#include "cloud/cloud_commands/common.hpp"
#include "zelk/fs.hpp"
#include "zelk/http.hpp"
#include "zelk/text.hpp"

namespace zelk::cloud_commands {

namespace {

using namespace detail;

// Bigger inputs are refused rather than read whole into memory.
constexpr std::size_t kMaxCommitsInput = 16u << 20;

// Shows "-" for a missing score, so that it stays distinct from a real score of 0, which
// int_or_zero could not tell apart.
std::string max_risk(const Json& reply) {
  auto v = int_of(reply, "max_risk_score");
  return v ? std::to_string(*v) : std::string("-");
}

// Encodes both texts so that a "/" or "&" in them cannot break up the query: "acme/web" goes out
// as "acme%2Fweb". The leading "?" is left to the caller, who places it after the path.
std::string pr_query(std::string_view repo, std::string_view platform, std::int32_t number) {
  return fmt::format("repo={}&platform={}&pr_number={}", http::percent_encode_unreserved(repo),
                     http::percent_encode_unreserved(platform), number);
}

// Null stands for a reply that is no object, a missing key and a value that is no array alike. The
// pointer leads into `reply` and must not outlive it.
const Json* array_member(const Json& reply, std::string_view key) {
  if (!reply.is_object()) return nullptr;
  auto it = reply.find(key);
  return it != reply.end() && it->is_array() ? &*it : nullptr;
}

std::size_t array_len(const Json& reply, std::string_view key) {
  const Json* a = array_member(reply, key);
  return a ? a->size() : 0;
}

std::string format_list(const Json& reply) {
  std::string out = fmt::format("PR commit reviews — {} / {} #{} — total={} returned={} max_risk={}\n",
                                text_or(reply, "repo", "?"), text_or(reply, "platform", "?"),
                                int_or_zero(reply, "pr_number"), int_or_zero(reply, "total"),
                                int_or_zero(reply, "returned"), max_risk(reply));
  // The buckets line is left out when the member is missing, is no object or is empty. A count
  // that is no integer shows as 0, so {"Docs":"x"} prints "Docs=0".
  if (reply.is_object())
    if (auto it = reply.find("counts_by_intent_type"); it != reply.end() && it->is_object() && !it->empty()) {
      std::vector<std::string> items;
      for (const auto& [type, count] : it->items())
        items.push_back(fmt::format("{}={}", shown(type), json::int64_of(count).value_or(0)));
      // Sorting the finished "type=count" texts makes the line independent of the order in which
      // the reply lists its buckets.
      std::sort(items.begin(), items.end());
      out += fmt::format("  intent_type buckets: {}\n", text::join(items, ", "));
    }
  const Json* commits = array_member(reply, "commits");
  // A missing list is reported apart from an empty one, since only the latter means that the pull
  // request has no reviews.
  if (!commits) return out + "  (malformed response — missing 'commits' field)\n";
  if (commits->empty()) return out + "  (no commits)\n";
  // Header and rows go through the same lambda, which keeps the columns in step. The last column
  // is not padded, so lines carry no trailing blanks.
  auto line = [](std::string_view a, std::string_view b, std::string_view c, std::string_view d, std::string_view e) {
    return fmt::format("  {}  {}  {}  {}  {}\n", pad(a, 12), pad(b, 8), pad(c, 6), pad(d, 14), e);
  };
  out += line("sha", "risk", "score", "intent_type", "ai_summary");
  for (const Json& c : *commits) {
    // The cut lengths equal the column widths, because pad never shortens. A label of nine
    // characters such as "critical!" becomes "critica…", which fills its eight exactly. The sha is
    // cut without an ellipsis.
    out += line(first_chars(text_or(c, "commit_sha", "?"), 12), truncate(text_or(c, "risk_label", "-"), 8),
                std::to_string(int_or_zero(c, "risk_score")), truncate(text_or(c, "intent_type", "untyped"), 14),
                truncate(text_or(c, "ai_summary", "-"), 80));
  }
  return out;
}

// Only the exact value "-" means standard input; " -" is taken as a file name. Both ways of
// reading keep to kMaxCommitsInput.
Result<std::string> read_commits(const repo::Context& context, const std::string& value, std::istream& in) {
  if (value == "-") {
    std::string text;
    char buf[65536];
    // A short last block makes read() fail although bytes arrived, so gcount() has to be asked as
    // well or the tail would be lost. For 70000 bytes the loop body runs with 65536, then with
    // 4464, and ends when the next count is 0.
    while (in.read(buf, sizeof buf) || in.gcount() > 0) {
      text.append(buf, static_cast<std::size_t>(in.gcount()));
      // Tested after each block, so `text` can pass the limit by at most one buffer before the
      // refusal. Exactly 16777216 bytes are still accepted.
      if (text.size() > kMaxCommitsInput) return fail("failed to read --commits-json-file from stdin: input too large");
    }
    // Reaching the end of input sets the eof and fail bits, which is normal here; only the bad bit
    // marks a real read error.
    if (in.bad()) return fail("failed to read --commits-json-file from stdin: read error");
    return text;
  }
  std::filesystem::path path(value);
  // Joined to the context's folder rather than the process's own, which may differ.
  if (path.is_relative()) path = context.cwd / path;
  auto text = fs::read_file(path, {.max_bytes = kMaxCommitsInput});
  if (!text) return fail(fmt::format("failed to read {}: {}", value, text.error().message));
  return std::string(*text);
}

}  // namespace

// Reads each member with a default, so an incomplete reply still gives the full set of lines.
// Function lists are shown by their length only, and the shas are cut to 12 characters.
std::string commit_review::format_one(const Json& r) {
  std::string out;
  out += fmt::format("Commit {} (parent {})\n", first_chars(text_or(r, "commit_sha", "?"), 12),
                     first_chars(text_or(r, "parent_sha", "-"), 12));
  out += fmt::format("  pr:           {} ({})\n", int_or_zero(r, "pr_number"), text_or(r, "platform", "-"));
  out += fmt::format("  author:       {}\n", text_or(r, "author_login", "-"));
  out += fmt::format("  intent_type:  {}\n", text_or(r, "intent_type", "untyped"));
  out += fmt::format("  risk:         {} ({}/200)\n", text_or(r, "risk_label", "?"), int_or_zero(r, "risk_score"));
  out += fmt::format("  files:        {} touched, {} fn modified, {} fn deleted\n", int_or_zero(r, "files_touched"),
                     array_len(r, "functions_modified"), array_len(r, "functions_deleted"));
  out += fmt::format("  model:        {}\n", text_or(r, "model_used", "-"));
  out += fmt::format("  generated_at: {}\n", text_or(r, "generated_at", "?"));
  out += fmt::format("  intent:       {}\n", truncate(text_or(r, "intent_summary", "-"), 200));
  out += fmt::format("  ai_summary:   {}\n", truncate(text_or(r, "ai_summary", "-"), 400));
  return out;
}

std::string commit_review::format_generate(const Json& r) {
  std::string out = fmt::format("Generated {} commit review(s) for {} / {} #{} — max_risk={}\n",
                                int_or_zero(r, "generated"), text_or(r, "repo", "?"), text_or(r, "platform", "?"),
                                int_or_zero(r, "pr_number"), max_risk(r));
  // Without a commits array the header line stands alone; unlike format_list, this reports no
  // malformed response.
  const Json* commits = array_member(r, "commits");
  if (!commits) return out;
  if (commits->empty()) return out + "  (no commits returned)\n";
  auto line = [](std::string_view a, std::string_view b, std::string_view c, std::string_view d, std::string_view e) {
    // The id is padded to 36 but never cut, so that it can be copied whole; a longer one pushes
    // the model column to the right.
    return fmt::format("  {}  {}  {}  {}  {}\n", pad(a, 12), pad(b, 8), pad(c, 6), pad(d, 36), e);
  };
  out += line("sha", "risk", "score", "id", "model");
  for (const Json& c : *commits) {
    out += line(first_chars(text_or(c, "commit_sha", "?"), 12), truncate(text_or(c, "risk_label", "-"), 8),
                std::to_string(int_or_zero(c, "risk_score")), text_or(c, "id", "?"),
                truncate(text_or(c, "model_used", "-"), 40));
  }
  return out;
}

Result<void> run_pr_commit_review(const repo::Context& context, const commit_review::Action& action, const Io& io) {
  Session s;
  // Comes before the argument checks, so a missing token is the error reported even when --repo is
  // blank too.
  ZELK_TAKE(s, session(context));
  const auto check = [](std::string_view repo, std::string_view platform) -> Result<void> {
    if (blank(repo)) return fail("--repo is required");
    if (blank(platform)) return fail("--platform is required");
    return {};
  };
  Json reply;
  bool json_out = false;
  if (const auto* l = std::get_if<commit_review::List>(&action)) {
    if (auto ok = check(l->repo, l->platform); !ok) return ok;
    std::string url = s.base + "/api/v2/pr/commit-reviews?" + pr_query(l->repo, l->platform, l->pr_number);
    // pr_query has already followed the "?", so further filters start with "&". Filters that were
    // not given add nothing.
    char sep = '&';
    cloud_request::recall_push_str(url, sep, "intent_type", l->intent_type);
    cloud_request::recall_push_i64(url, sep, "limit", l->limit);
    ZELK_TAKE(reply, cloud_request::recall_get(s.client, url, s.token));
    json_out = l->json;
    if (!json_out) io.out << format_list(reply) << "\n";
  } else if (const auto* g = std::get_if<commit_review::Get>(&action)) {
    if (auto ok = check(g->repo, g->platform); !ok) return ok;
    std::string sha;
    // Narrower than safe_id, as "-" and "_" are dropped too: "abc123!#" becomes "abc123". What
    // remains can neither leave the path segment nor start a query.
    for (char c : g->commit_sha)
      if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) sha.push_back(c);
    // With an empty sha the path would end at "commit-reviews/" and no longer name a commit.
    if (sha.empty()) return fail("commit_sha contains no url-safe characters");
    const std::string url =
        s.base + "/api/v2/pr/commit-reviews/" + sha + "?" + pr_query(g->repo, g->platform, g->pr_number);
    ZELK_TAKE(reply, cloud_request::recall_get(s.client, url, s.token));
    json_out = g->json;
    if (!json_out) io.out << commit_review::format_one(reply) << "\n";
  } else {
    const auto& gen = std::get<commit_review::Generate>(action);
    if (auto ok = check(gen.repo, gen.platform); !ok) return ok;
    if (blank(gen.commits_json_file)) return fail("--commits-json-file is required");
    std::string text;
    ZELK_TAKE(text, read_commits(context, gen.commits_json_file, io.in));
    // The input is parsed and its outer type checked before the request, so a mistake in the file
    // costs no call. The elements themselves are passed on unchecked.
    auto commits = json::parse(text);
    if (!commits) return fail(fmt::format("--commits-json-file is not valid JSON: {}", commits.error().message));
    if (!commits->is_array()) return fail("--commits-json-file must contain a JSON array (CommitInput[])");
    Json body = Json::object();
    body["repo"] = gen.repo;
    body["platform"] = gen.platform;
    body["pr_number"] = gen.pr_number;
    if (gen.pr_review_event_id) body["pr_review_event_id"] = *gen.pr_review_event_id;
    // Moved to avoid copying an input that may be megabytes long; `commits` must not be read after
    // this.
    body["commits"] = std::move(*commits);
    ZELK_TAKE(reply, cloud_request::recall_post(s.client, s.base + "/api/v2/pr/commit-review-generate", s.token, body));
    json_out = gen.json;
    if (!json_out) io.out << commit_review::format_generate(reply) << "\n";
  }
  // Reached only after a successful request. The text forms were written in their branches, so
  // exactly one of the two forms is printed.
  if (json_out) print_pretty(io.out, reply);
  io.out.flush();
  return {};
}

}  // namespace zelk::cloud_commands
