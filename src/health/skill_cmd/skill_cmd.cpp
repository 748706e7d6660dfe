// zelk skill: the cloud's cross-project agent-skill ledger.

#include <fmt/format.h>

#include "health/skill_cmd/skill_cmd.hpp"

#include "cloud/cloud_commands/common.hpp"
#include "health/skill_rank/skill_rank.hpp"
#include "zelk/paint.hpp"

namespace zelk::skill_cmd {

namespace {

using namespace cloud_commands::detail;
using cloud_commands::shown;

// Stats and Suggest both build their request here, so the two verbs read the same cell for the
// same filters. The tests show that blank and absent filters are left out and values are
// percent-encoded.
std::string stats_url(const Session& s, const std::string& category, const std::optional<std::string>& language,
                      const std::optional<std::string>& layer) {
  std::string url = s.base + "/api/v2/skill/stats";
  // One `sep` runs through all three calls, so the first parameter written gets '?' and later ones
  // '&', whichever filters are skipped.
  char sep = '?';
  cloud_request::recall_push_str(url, sep, "category", category);
  cloud_request::recall_push_str(url, sep, "language", language);
  cloud_request::recall_push_str(url, sep, "layer", layer);
  return url;
}

}  // namespace

Result<void> run_skill(const repo::Context& context, const skill::Action& action, const cloud_commands::Io& io) {
  Session s;
  // The session is taken before the arguments are checked, so a missing token is the error
  // reported even when the arguments are bad too.
  ZELK_TAKE(s, session(context));
  Json reply;
  if (const auto* r = std::get_if<skill::Record>(&action)) {
    if (blank(r->json)) return fail("--json is required");
    // The text is parsed here and the parsed value is posted, so malformed input ends in an error
    // before a request goes out.
    auto outcome = json::parse(r->json);
    if (!outcome) return fail(fmt::format("--json is not valid JSON: {}", outcome.error().message));
    ZELK_TAKE(reply, cloud_request::recall_post(s.client, s.base + "/api/v2/skill/outcomes", s.token, *outcome));
    io.out << json::dump(reply) << "\n";
  } else if (const auto* st = std::get_if<skill::Stats>(&action)) {
    if (blank(st->category)) return fail("--category is required");
    ZELK_TAKE(reply, cloud_request::recall_get(s.client, stats_url(s, st->category, st->language, st->layer), s.token));
    io.out << json::dump(reply) << "\n";
  } else {
    // Suggest is the one alternative left, so std::get finds it; a fourth alternative added to
    // Action would reach this branch and throw.
    const auto& sg = std::get<skill::Suggest>(action);
    if (blank(sg.category)) return fail("--category is required");
    ZELK_TAKE(reply, cloud_request::recall_get(s.client, stats_url(s, sg.category, sg.language, sg.layer), s.token));
    const auto winner = skill_rank::best(skill_rank::parse_stats_rows(reply));
    const term::Paint paint{io.colour};
    if (sg.json) {
      // Without a winner this prints a literal null, so --json output is a JSON value either way.
      io.out << (winner ? json::dump(skill_rank::to_json(*winner)) : std::string("null")) << "\n";
    } else if (winner) {
      std::string cell = sg.category;
      if (sg.language) cell += "/" + *sg.language;
      if (sg.layer) cell += "/" + *sg.layer;
      io.out << fmt::format("{} {} (score {:.3f}, {} samples) for {}\n", paint.green("→"),
                            paint.bold(shown(winner->provider_id)), winner->score, winner->sample_count, cell);
    } else {
      io.out << fmt::format("{} no provider has ≥{} samples in this cell yet — routing falls back to the active brain\n",
                            paint.dim("·"), skill_rank::kMinSamples);
    }
  }
  io.out.flush();
  return {};
}

}  // namespace zelk::skill_cmd
