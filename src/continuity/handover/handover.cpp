/*
 * Builds one XML text from up to three parts and prints it between two lines meant for the user.
 * `run_handover` renders the repository's carry-over, appends the continuum of a derudur session
 * when one is named and readable, and then the learned taste rules when there is a working tree.
 * Strings that the continuum and the taste block take from turns and rules pass through `escape`,
 * so stored text cannot break the markup. The same finished text goes to `publish`, when that is
 * set, and to the output.
 */
#include "continuity/handover/handover.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "continuity/carryover/assemble.hpp"
#include "continuity/carryover/command.hpp"
#include "continuity/carryover/redact.hpp"
#include "continuity/carryover/render.hpp"
#include "continuity/handover/derudur_chat.hpp"
#include "intent/why/paint.hpp"
#include "taste/taste_core/taste.hpp"
#include "zelk/fs.hpp"
#include "zelk/git.hpp"
#include "zelk/json.hpp"

namespace zelk::handover {

namespace assemble = continuity::assemble;
namespace model = continuity::model;
namespace redact = continuity::redact;
namespace render = continuity::render;

namespace {

// Limits of the block. The first two are the sizes of the working window, `kAnchoredCompact` and
// `kTextCompact` hold only when the block is not full, and `kTasteRules` holds in both modes.
constexpr std::size_t kWorkingCompact = 12;
constexpr std::size_t kWorkingFull = 24;
constexpr std::size_t kAnchoredCompact = 40;
constexpr std::size_t kTextCompact = 600;
constexpr std::size_t kTasteRules = 20;

// A member of a turn when it is a string; `fallback` otherwise (a turn that
// is no object has none).
std::string text_member(const Json& turn, std::string_view key, std::string_view fallback) {
  if (turn.is_object()) {
    auto it = turn.find(key);
    if (it != turn.end() && it->is_string()) return it->get<std::string>();
  }
  return std::string(fallback);
}

// A null anchor counts as none, but a value of another type, such as the number 7, still anchors
// the turn. `continuum` then prints the default "user_pin", as `text_member` takes strings only.
bool anchored(const Json& turn) {
  if (!turn.is_object()) return false;
  auto it = turn.find("anchor");
  return it != turn.end() && !it->is_null();
}

// The cut comes before the escaping, so the limit applies to the text as written and an entity
// such as "&amp;" is never split in two.
std::string turn_text(const Json& turn, bool full) {
  std::string text = text_member(turn, "text", "");
  return escape(full ? text : assemble::truncate(text, kTextCompact));
}

// The derudur session's continuum, or nothing (with a warning) when its file
// cannot be read. The id names a file in the sessions directory, so an id
// that would lead out of it is refused like a file that cannot be read.
std::optional<std::string> derudur_part(const std::filesystem::path& home, const std::string& id, bool full,
                                        std::ostream& err) {
  const std::filesystem::path dir = repo::HomeLayout(home).derudur_sessions();
  // A NUL is refused as well because system calls end a path there, so the file opened would not
  // be the one the id spells.
  if (id.empty() || id == "." || id == ".." || id.find('/') != std::string::npos ||
      id.find('\0') != std::string::npos) {
    err << fmt::format("warn: read derudur session {}: not a session id\n", id);
    return std::nullopt;
  }
  auto text = fs::read_file(dir / (id + ".json"));
  if (!text) {
    err << fmt::format("warn: read derudur session {}: {}\n", id, text.error().message);
    return std::nullopt;
  }
  auto document = json::parse(*text);
  if (!document) {
    err << fmt::format("warn: parse derudur session {}: {}\n", id, document.error().message);
    return std::nullopt;
  }
  // The id was checked above, and `transcript` relies on that when it builds the archive's name
  // from the same id.
  return continuum(id, transcript(dir, id, *document, err), full);
}

// The working tree of the repository around the context's directory; none
// for a bare repository or outside one.
std::optional<std::filesystem::path> working_tree(const repo::Context& context) {
  auto repo = git::open(context.cwd, git::Search::upwards);
  if (!repo) return std::nullopt;
  return git::workdir(repo->get());
}

}  // namespace

std::string escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\r': out += "&#13;"; break;
      default:
        // The cast matters where char is signed: the bytes of a multi-byte UTF-8 character would
        // be negative there, compare below 0x20 and be replaced one by one.
        if (static_cast<unsigned char>(c) < 0x20 && c != '\n' && c != '\t') {
          out += "\xEF\xBF\xBD";
        } else {
          out += c;
        }
    }
  }
  return out;
}

std::string continuum(std::string_view session_id, const std::vector<Json>& turns, bool full) {
  const std::size_t k = full ? kWorkingFull : kWorkingCompact;
  // Index of the first working turn. Sizes are unsigned, so a chat no longer than the window is
  // caught here instead of wrapping round: 69 turns with a window of 12 give 57, and 10 turns give
  // 0.
  const std::size_t first_working = turns.size() > k ? turns.size() - k : 0;
  // Points into `turns`, which stays unchanged until the text is built. Only turns before the
  // window are looked at, so no turn is printed twice.
  std::vector<const Json*> anchors;
  for (std::size_t i = 0; i < first_working; ++i)
    if (anchored(turns[i])) anchors.push_back(&turns[i]);
  std::size_t elided = 0;
  if (!full && anchors.size() > kAnchoredCompact) {
    elided = anchors.size() - kAnchoredCompact;
    // The list is oldest first, so dropping from the front keeps the most recent anchors: of 45,
    // the first 5 go.
    anchors.erase(anchors.begin(), anchors.begin() + static_cast<std::ptrdiff_t>(elided));
  }

  std::string out = fmt::format("<derudur_continuum session=\"{}\">\n", escape(session_id));
  out += "  <anchored>\n";
  for (const Json* t : anchors) {
    out += fmt::format("    <turn role=\"{}\" anchor=\"{}\">{}</turn>\n", escape(text_member(*t, "role", "user")),
                       escape(text_member(*t, "anchor", "user_pin")), turn_text(*t, full));
  }
  // A comment cannot hold "--", so the flag is named by its word.
  if (elided > 0) out += fmt::format("    <!-- +{} older anchored turns elided; rerun with the full flag -->\n", elided);
  out += "  </anchored>\n";
  out += "  <working>\n";
  for (std::size_t i = first_working; i < turns.size(); ++i) {
    out += fmt::format("    <turn role=\"{}\">{}</turn>\n", escape(text_member(turns[i], "role", "user")),
                       turn_text(turns[i], full));
  }
  out += "  </working>\n";
  out += "</derudur_continuum>\n";
  return out;
}

std::vector<TasteRule> learned_rules(const std::filesystem::path& root) {
  std::vector<TasteRule> out;
  for (const taste::Rule& r : taste::load_rules(root).rules) {
    // Rules of any other status are passed over and do not use up the limit of 20.
    if (r.status != taste::RuleStatus::provisional && r.status != taste::RuleStatus::active) continue;
    out.push_back({r.id, r.template_, r.language, r.confidence, r.statement});
    if (out.size() == kTasteRules) break;
  }
  return out;
}

// Applies the limit itself too, so a caller may pass a list of any length. Confidence is printed
// with two decimals, 0.856 as "0.86".
std::string taste_block(const std::vector<TasteRule>& rules) {
  std::string out = "\n<learned_taste>\n";
  const std::size_t n = std::min(rules.size(), kTasteRules);
  for (std::size_t i = 0; i < n; ++i) {
    const TasteRule& r = rules[i];
    out += fmt::format("  <rule id=\"{}\" template=\"{}\" language=\"{}\" confidence=\"{:.2f}\">{}</rule>\n",
                       escape(r.id), escape(r.template_name), escape(r.language), r.confidence, escape(r.statement));
  }
  if (n == 0) out += "  <!-- No taste rules learned yet. Make a few commits and rerun handover. -->\n";
  out += "</learned_taste>\n";
  return out;
}

void run_handover(const repo::Context& context, const HandoverInputs& in, std::uint32_t pid, HandoverIo io) {
  const why::Paint p{io.colour};
  io.out << p.cyan("🔄") << " Generating dense XML context payload for " << p.bold(in.agent) << "...\n";

  assemble::AssembleOptions opts;
  opts.target_agent = in.agent;
  opts.since_hours = 0;
  opts.max_intents = 25;
  opts.max_checkpoints = 8;
  opts.max_nodes = 40;
  // `in.full` widens the carry-over here and, further down, the continuum. The numeric limits
  // above stay the same in both modes.
  opts.mode = in.full ? model::CarryoverMode::Full : model::CarryoverMode::Semantic;
  opts.scrub = redact::redact_text;
  const auto sessions = continuity::stored_sessions(context, pid);
  model::ZelkCarryover record = assemble::assemble(context, opts, *sessions);
  // Must run before `to_xml`, which turns the record into the text that is printed and published.
  redact::redact_carryover(record);
  std::string text = render::to_xml(record);

  // The session files are looked up under the home directory, so without one the id is passed
  // over. A failed read has already warned inside `derudur_part`, and the block goes on without
  // that part.
  if (in.derudur_session && context.home) {
    if (auto part = derudur_part(*context.home, *in.derudur_session, in.full, io.err)) text += *part;
  }
  // Outside a working tree the whole taste block is missing. Inside one that has no rules it
  // appears with the comment that none was learned.
  if (const auto root = working_tree(context)) text += taste_block(learned_rules(*root));
  // The cloud copy of the block is best effort: a failing send is not reported.
  if (in.publish) {
    // The estimate is capped before the cast because the count is a signed 32-bit number. A block
    // of 10,000 bytes counts as 2,500 tokens.
    const auto tokens = static_cast<std::int32_t>(std::min<std::size_t>(text.size() / 4, INT32_MAX));
    in.publish(in.derudur_session, text, tokens);
  }

  io.out << "\n" << p.dim(text) << "\n";
  io.out << "\n" << p.bold_green("✓") << " Handover block ready. Paste this into " << in.agent
         << "'s prompt or system rules.\n";
}

}  // namespace zelk::handover
