// The dimension catalogue and the reviewer prompt.

#include "review/roles_review/dimensions.hpp"

#include <fmt/format.h>

#include <vector>

#include "zelk/text.hpp"

namespace zelk::review::dimensions {
namespace {

// The order matters: for_tier() keeps it, and dispatch() hands out agents by position in it. The
// tiers add up, so low runs the first 2 entries, medium 6, high 9 and max all 10. The number is
// the limit on findings named in the prompt, and the last flag chooses between the precision and
// the recall wording.
constexpr Dimension kCatalogue[] = {
    {"security", "Security", "senior application-security engineer",
     "Injection, authentication and authorisation gaps, secrets, unsafe deserialisation, path traversal.", 8, Tier::Low, true},
    {"correctness", "Correctness", "meticulous senior engineer",
     "Logic errors, wrong conditions, off-by-one, unhandled cases, broken invariants.", 10, Tier::Low, false},
    {"architecture", "Architecture", "staff engineer", "Layering, coupling, responsibilities placed in the wrong module.", 5,
     Tier::Medium, true},
    {"performance", "Performance & scale", "performance engineer",
     "Quadratic work, needless allocation or I/O in hot paths, unbounded growth.", 5, Tier::Medium, true},
    {"concurrency", "Concurrency", "systems engineer", "Races, deadlocks, unsynchronised shared state, lost updates.", 6,
     Tier::Medium, false},
    {"resilience", "Error handling", "reliability engineer",
     "Swallowed errors, failures reported as success, missing time-outs, partial writes.", 6, Tier::Medium, false},
    {"api_contract", "API & compatibility", "API steward",
     "Breaking changes to public interfaces, formats and stored data.", 5, Tier::High, true},
    {"tests", "Tests", "test engineer", "Missing or weak tests for the changed behaviour.", 5, Tier::High, true},
    {"dependencies", "Dependencies", "supply-chain reviewer", "New or changed dependencies, pinning, licences, provenance.", 4,
     Tier::High, true},
    {"readability", "Readability", "maintainer reading this in six months",
     "Names, structure and comments that mislead or obscure.", 3, Tier::Max, true},
};

}  // namespace

// Case and surrounding blanks are ignored, so " Deep " gives High. Unknown or empty text is not an
// error and gives Medium.
Tier parse_tier(std::string_view text) {
  std::string t = text::to_lower_ascii(text::trim(text));
  if (t == "low" || t == "fast" || t == "quick") return Tier::Low;
  if (t == "high" || t == "deep" || t == "thorough") return Tier::High;
  if (t == "max" || t == "full" || t == "exhaustive") return Tier::Max;
  return Tier::Medium;
}

// The enum value is the index into names, so the two must stay in the same order, and a new tier
// needs a name here.
std::string_view label(Tier tier) {
  constexpr std::string_view names[] = {"low", "medium", "high", "max"};
  return names[static_cast<int>(tier)];
}

std::span<const Dimension> catalogue() { return kCatalogue; }

// The pointers lead into the static catalogue and stay valid for the whole program, so reviewer
// threads can use them freely. The comparison relies on the enum values rising with depth.
std::vector<const Dimension*> for_tier(Tier tier) {
  std::vector<const Dimension*> out;
  for (const auto& d : kCatalogue)
    if (d.min_tier <= tier) out.push_back(&d);
  return out;
}

std::string build_prompt(const Dimension& d, std::string_view diff, std::string_view context) {
  std::string p = fmt::format("You are a {} reviewing a code change for {} issues only.\n\n", d.persona, d.label);
  p += "Scope: report only problems introduced or touched by the diff below; ignore other dimensions.\n\n";
  if (!text::trim(context).empty()) p += fmt::format("=== CONTEXT ===\n{}\n=== END CONTEXT ===\n\n", context);
  p += "Evidence: every finding must name the file and the line on the new side, and quote the changed line.\n\n";
  // Dimensions without the precision flag ask for doubtful problems too and count on verify() in
  // the roles review to drop those the verifier refutes.
  p += d.precision ? "Bias: precision. Report only what you are confident is a real problem.\n\n"
                   : "Bias: recall. Report every plausible problem; the verifier will weed out false positives.\n\n";
  p += fmt::format("Focus: {}\n\n", d.focus);
  // Doubled braces print as single ones, which leaves one placeholder, filled from d.cap. The
  // limit is a request to the agent; nothing in this function enforces it on the answer.
  p += fmt::format(
      "Answer with one JSON object and nothing else: {{\"findings\":[{{\"file\":..., \"line\":..., \"start_line\":..., "
      "\"quoted_line\":..., \"severity\":\"critical|high|medium|low|nit\", \"confidence\":0.0-1.0, \"title\":..., "
      "\"rationale\":..., \"suggested_fix\":...}}]}} with at most {} findings.\n\n",
      d.cap);
  p += "=== DIFF ===\n";
  p += diff;
  p += "\n=== END DIFF ===\n";
  return p;
}

}  // namespace zelk::review::dimensions
