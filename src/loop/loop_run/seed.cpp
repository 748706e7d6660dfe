// Seeding the loop graph from the waves of a plan.

#include <fmt/format.h>

#include "loop/loop_run/loop_run.hpp"
#include "zelk/fs.hpp"
#include "zelk/text.hpp"

namespace zelk::loop_run {

namespace {

// Skips leading spaces, '#', '*' and '-', then wants "wave " in any ASCII case followed by a
// letter or digit: "## Wave 1" and "- **wave two**" pass, "Waves" and "Wave - x" do not.
bool wave_heading(std::string_view line) {
  std::size_t i = 0;
  while (i < line.size() && (line[i] == ' ' || line[i] == '#' || line[i] == '*' || line[i] == '-')) ++i;
  const std::string rest = zelk::text::to_lower_ascii(line.substr(i));
  // The size check guarantees a byte at offset 5 for the decoding below.
  if (rest.size() <= 5 || !rest.starts_with("wave ")) return false;
  auto ch = zelk::text::utf8_at(rest, 5);
  return ch.valid && zelk::text::is_alphanumeric(ch.value);
}

// Peels marks off both ends before the full stops, so "## **Wave 1: Setup.**" becomes "Wave 1:
// Setup".
std::string heading_title(std::string_view line) {
  std::string_view t = zelk::text::trim(line);
  while (!t.empty() && (t.front() == ' ' || t.front() == '#' || t.front() == '*')) t.remove_prefix(1);
  while (!t.empty() && (t.back() == ' ' || t.back() == '#' || t.back() == '*')) t.remove_suffix(1);
  while (!t.empty() && t.back() == '.') t.remove_suffix(1);
  std::string out(zelk::text::trim(t));
  if (out.size() > 120) {
    // The limit is in bytes. The cut backs off over UTF-8 continuation bytes, so a two-byte
    // character at 118 and 119 is dropped whole, not split.
    std::size_t cut = 119;
    while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
    out = out.substr(0, cut) + "…";
  }
  return out;
}

}  // namespace

// Text before the first heading is dropped; a wave's body runs to the next wave heading, other
// headings included.
std::vector<Wave> parse_waves(std::string_view text) {
  std::vector<Wave> out;
  std::optional<Wave> current;
  std::vector<std::string> body;
  auto close = [&] {
    if (!current) return;
    current->body = std::string(zelk::text::trim(zelk::text::join(body, "\n")));
    out.push_back(std::move(*current));
    current.reset();
    body.clear();
  };
  for (auto line : zelk::text::split_lines(text)) {
    if (wave_heading(line)) {
      close();
      current = Wave{heading_title(line), {}};
    } else if (current) {
      body.emplace_back(line);
    }
  }
  // No heading follows the last wave, so it is closed here.
  close();
  return out;
}

// Chains the nodes in plan order, each depending on the one before, and returns their ids in that
// order. An error midway returns at once and leaves the nodes already created.
Result<std::vector<std::string>> seed_from_plan(const repo::Context& ctx, const std::filesystem::path& root,
                                                const std::filesystem::path& plan, std::string_view agent) {
  auto text = fs::read_file(plan);
  if (!text) return fail(fmt::format("cannot read plan {}: {}", plan.string(), text.error().message));
  const auto waves = parse_waves(*text);
  if (waves.empty())
    return fail(fmt::format("no waves found in {} — expected sections like `## Wave 1 — …` or `**Wave 1 …**`. Use "
                            "`zelk loop add <title>` to mint nodes directly.",
                            plan.string()));
  const auto graph = zelk_loop::LoopGraph::at(root, ctx.clock);
  std::vector<std::string> ids;
  for (const auto& w : waves) {
    std::vector<std::string> deps;
    if (!ids.empty()) deps.push_back(ids.back());
    // A wave that is only a heading takes its title as criteria, so they are not left blank.
    const std::string criteria = zelk::text::trim(w.body).empty() ? w.title : w.body;
    auto made = graph.create(w.title, w.body, "medium", "wave", std::move(deps), criteria, std::string(agent), {"seed"});
    if (!made) return std::unexpected(std::move(made.error()));
    ids.push_back(made->id);
  }
  return ids;
}

}  // namespace zelk::loop_run
