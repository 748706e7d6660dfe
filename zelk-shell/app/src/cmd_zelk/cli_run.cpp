/*
 * Runs the command-line program and turns what it prints into typed results or a single error
 * text. run_cli treats only a failed start and a time-out as errors and leaves the exit status to
 * its caller. ask builds on it and hands the trimmed output to read_answer, which stops at the
 * first field it cannot read. The to_json overloads turn the results back into objects, and the
 * one for answers uses the same field names that read_answer expects.
 */
#include "cmd_zelk/cli_run.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdlib>

#include <fmt/format.h>

#include "telemetry/telemetry.hpp"
#include "zelk/proc.hpp"
#include "zelk_cli/zelk_program.hpp"

namespace zelk_shell::zelk_run {
namespace {
namespace json = zelk::json;

// Returns a copy, so the result does not depend on the argument's lifetime. Blank text gives an
// empty string.
std::string trimmed(std::string_view s) {
  constexpr std::string_view ws = " \t\r\n\f\v";
  const auto b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  return std::string(s.substr(b, s.find_last_not_of(ws) - b + 1));
}

// The value a 32-bit score stands for, written as its shortest decimal (0.85,
// not 0.8500000238418579).
double shortest(float f) {
  // The shortest form of a float takes at most about 15 characters, as in -1.17549435e-38, so
  // there is room for the terminator that strtod needs and to_chars does not write.
  std::array<char, 32> buf{};
  auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), f);
  if (ec != std::errc()) return f;
  *end = '\0';
  // Widening the float directly would carry its rounding along. Reading the decimal text back
  // gives the double nearest to 0.85, which prints as 0.85 again.
  return std::strtod(buf.data(), nullptr);
}

// Reads one element of `hits`, passing on the first field error unchanged. Only `file` is read as
// optional.
zelk::Result<AskHit> read_hit(const json::Node& node) {
  auto f = json::Fields::of(node);
  if (!f) return std::unexpected(f.error());
  AskHit hit;
  auto tier = f->text("tier");
  if (!tier) return std::unexpected(tier.error());
  auto score = f->f64("score");
  if (!score) return std::unexpected(score.error());
  auto when = f->u64("when");
  if (!when) return std::unexpected(when.error());
  auto who = f->text("who");
  if (!who) return std::unexpected(who.error());
  auto what = f->text("what");
  if (!what) return std::unexpected(what.error());
  auto file = f->opt_text("file");
  if (!file) return std::unexpected(file.error());
  auto store = f->text("store");
  if (!store) return std::unexpected(store.error());
  // The values are positional and must follow the member order of AskHit. The score is narrowed to
  // 32 bits here, which is why to_json sends it through shortest.
  return AskHit{*tier, static_cast<float>(*score), *when, *who, *what, *file, *store};
}

}  // namespace

zelk::Json to_json(const CliResult& result) {
  zelk::Json j = zelk::Json::object();
  j["stdout"] = result.out;
  j["stderr"] = result.err;
  j["status"] = result.status;
  return j;
}

std::expected<CliResult, std::string> run_cli(const zelk::repo::Context& context, const std::filesystem::path& root,
                                              const std::vector<std::string>& args, std::chrono::milliseconds limit) {
  zelk::proc::Command cmd;
  cmd.program = zelk_cli::resolve_runnable_zelk(zelk_cli::Env::for_program(context));
  cmd.args = args;
  cmd.cwd = root;
  // The runner gives the child a group of its own and kills the group at the
  // limit, so neither the program nor anything it started outlives the wait.
  cmd.timeout = limit;
  auto out = zelk::proc::run(cmd);
  if (!out) return std::unexpected(fmt::format("failed to spawn zelk: {}", out.error().message));
  // Looked at before the output is used: after a time-out, whatever the program had printed so far
  // is dropped.
  if (out->timed_out) return std::unexpected(std::string(kTooLong));
  return CliResult{json::utf8_lossy(out->out), json::utf8_lossy(out->err), out->exit_code};
}

// Only the first argument is examined and only a listed word is returned, so free text from the
// arguments stays out of the result. {" plan ", "x"} gives "plan", while {"ask", "x"} gives none
// because "ask" is not listed.
std::optional<std::string> reported_verb(const std::vector<std::string>& args) {
  // The count has to change with the list: one too small does not compile, and one too large
  // leaves empty entries that match an empty verb.
  static constexpr std::array<std::string_view, 13> kVerbs = {
      "plan",   "crew",   "work",     "prove",     "atlas",      "rewind",          "bundle",
      "attest", "handover", "pr-review", "log-intent", "sign-intent", "intent-vs-actual"};
  if (args.empty()) return std::nullopt;
  std::string verb = trimmed(args.front());
  if (!telemetry::is_safe_string(verb)) return std::nullopt;
  if (std::find(kVerbs.begin(), kVerbs.end(), verb) == kVerbs.end()) return std::nullopt;
  return verb;
}

zelk::Json to_json(const AskAnswer& answer) {
  zelk::Json j = zelk::Json::object();
  j["question"] = answer.question;
  j["verdict"] = answer.verdict;
  j["searched"] = zelk::Json{{"intents", answer.intents}, {"checkpoints", answer.checkpoints}};
  zelk::Json hits = zelk::Json::array();
  for (const AskHit& h : answer.hits) {
    zelk::Json hit = zelk::Json::object();
    hit["tier"] = h.tier;
    hit["score"] = shortest(h.score);
    hit["when"] = h.when;
    hit["who"] = h.who;
    hit["what"] = h.what;
    // The key is present even without a file, with null as its value.
    hit["file"] = h.file ? zelk::Json(*h.file) : zelk::Json(nullptr);
    hit["store"] = h.store;
    hits.push_back(std::move(hit));
  }
  j["hits"] = std::move(hits);
  return j;
}

std::expected<AskAnswer, std::string> read_answer(std::string_view text) {
  auto node = json::parse_node(text);
  if (!node) return std::unexpected(node.error().message);
  auto f = json::Fields::of(*node);
  if (!f) return std::unexpected(f.error().message);
  AskAnswer a;
  auto question = f->text("question");
  if (!question) return std::unexpected(question.error().message);
  auto verdict = f->text("verdict");
  if (!verdict) return std::unexpected(verdict.error().message);
  // Both counts come out of one callback as a pair, intents first; the assignments below rely on
  // that order.
  auto searched = f->field("searched", [](const json::Node& n) -> zelk::Result<std::pair<std::uint64_t, std::uint64_t>> {
    auto s = json::Fields::of(n);
    if (!s) return std::unexpected(s.error());
    auto i = s->u64("intents");
    if (!i) return std::unexpected(i.error());
    auto c = s->u64("checkpoints");
    if (!c) return std::unexpected(c.error());
    return std::pair(*i, *c);
  });
  if (!searched) return std::unexpected(searched.error().message);
  auto hits = f->field("hits", [](const json::Node& n) { return json::as_list(n, read_hit); });
  if (!hits) return std::unexpected(hits.error().message);
  a.question = std::move(*question);
  a.verdict = std::move(*verdict);
  a.intents = searched->first;
  a.checkpoints = searched->second;
  a.hits = std::move(*hits);
  return a;
}

// Clamped rather than refused: 0 becomes 1 and 80 becomes 50.
std::uint64_t ask_limit(std::optional<std::uint64_t> limit) {
  return std::clamp<std::uint64_t>(limit.value_or(5), 1, 50);
}

std::expected<AskAnswer, std::string> ask(const zelk::repo::Context& context, const std::filesystem::path& root,
                                          const std::string& question, std::optional<std::uint64_t> limit,
                                          std::chrono::milliseconds run_limit) {
  // The trimmed text is both what is tested for blankness and what is sent, so surrounding white
  // space does not reach the program.
  const std::string q = trimmed(question);
  if (q.empty()) return std::unexpected(std::string("Ask something first."));
  // The question is the page's text: it goes behind "--", so one that starts
  // with a dash stays the question and never becomes an option.
  auto ran = run_cli(context, root, {"ask", "--json", "--limit", std::to_string(ask_limit(limit)), "--", q}, run_limit);
  if (!ran) return std::unexpected(ran.error());
  auto answer = read_answer(trimmed(ran->out));
  if (answer) return answer;
  // Standard error counts only once parsing has failed, so a warning printed beside a readable
  // answer does not turn it into an error.
  if (std::string err = trimmed(ran->err); !err.empty()) return std::unexpected(err);
  return std::unexpected("Could not read Zelk's answer: " + answer.error());
}

}  // namespace zelk_shell::zelk_run
