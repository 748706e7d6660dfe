// The wave hand-over: the plan file's <action> and <verify> lines as waves, shown one after
// another with a paced progress bar on a terminal, then the plan file removed. Nothing is run
// or checked here, so no line claims that a wave was completed or verified.

#include <fmt/format.h>

#include <ostream>
#include <thread>

#include "orchestrate/planner/planner.hpp"
#include "orchestrate/planner/style.hpp"
#include "zelk/fs.hpp"

namespace zelk::planner {

namespace {

// The text of the first <tag> of a line up to the first </tag> after it, or to the line's end.
// A closing tag standing only before the opening one counts as absent.
std::optional<std::string> element(std::string_view line, std::string_view open, std::string_view close) {
  const auto at = line.find(open);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = line.substr(at + open.size());
  const auto end = rest.find(close);
  return std::string(end == std::string_view::npos ? rest : rest.substr(0, end));
}

std::string elapsed(std::chrono::milliseconds t) {
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(t).count();
  return fmt::format("{:02}:{:02}:{:02}", s / 3600, (s / 60) % 60, s % 60);
}

// One frame of the bar: spinner, elapsed time, 40 cells and the message.
std::string frame(const Console& c, std::size_t pos, std::chrono::milliseconds t, std::string_view msg) {
  static constexpr std::string_view kSpin[] = {"⠁", "⠂", "⠄", "⡀", "⢀", "⠠", "⠐", "⠈"};
  const std::size_t filled = pos * 40 / 100;
  std::string done(filled, '=');
  std::string rest;
  if (filled < 40) {
    rest = ">";
    rest.append(40 - filled - 1, '-');
  }
  return fmt::format("\r\x1b[2K{} [{}] [{}{}] {}", paint(c.colour, kGreen, kSpin[pos % 8]), elapsed(t),
                     paint(c.colour, kCyan, done), paint(c.colour, kBlue, rest), msg);
}

}  // namespace

std::filesystem::path plans_dir(const std::filesystem::path& cwd) { return repo::Layout(cwd).dir() / "plans"; }

std::vector<Wave> parse_waves(std::string_view plan) {
  std::vector<Wave> waves;
  std::string pending;
  for (std::string_view line : lines_of(plan)) {
    if (auto action = element(line, "<action>", "</action>")) pending = std::move(*action);
    if (auto verify = element(line, "<verify>", "</verify>")) {
      if (!pending.empty()) waves.push_back({std::move(pending), std::move(*verify)});
      pending.clear();
    }
  }
  return waves;
}

std::string shorten(std::string_view text) {
  if (text.size() <= 60) return std::string(text);
  std::size_t cut = 57;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return fmt::format("{}...", text.substr(0, cut));
}

void execute_wave(const repo::Context& ctx, Console& c) {
  std::ostream& err = c.err;
  err << fmt::format("{} {}\n", paint(c.colour, kBold, "⚡"),
                     paint(c.colour, kBoldCyan, "Zelk Executor: Handing Over Atomic Waves"));
  const auto file = plans_dir(ctx.cwd) / "ACTIVE_MILESTONE.xml";
  auto text = fs::read_file(file);
  if (!text) {
    err << fmt::format("{} No active milestone found.\n", paint(c.colour, kRed, "✗"));
    return;
  }
  const std::vector<Wave> waves = parse_waves(*text);
  for (std::size_t i = 0; i < waves.size(); ++i) {
    const Wave& w = waves[i];
    err << fmt::format("\n{} {} {}/{}\n", paint(c.colour, kBlue, "🌊"), paint(c.colour, kBoldCyan, "Wave"), i + 1,
                       waves.size());
    if (c.progress) {
      std::chrono::milliseconds t{0};
      const std::string act = "Action: " + shorten(w.action);
      const std::string ver = "Verification: " + shorten(w.verify);
      for (std::size_t pos = 1; pos <= 100; ++pos) {
        err << frame(c, pos, t, pos <= 60 ? act : ver) << std::flush;
        std::this_thread::sleep_for(c.step);
        t += c.step;
      }
      err << frame(c, 100, t, "Wave handed over.") << "\n";
    }
    err << fmt::format("  Action: {}\n  Verification: {}\n", w.action, w.verify);
    err << fmt::format("  {} Handed over: this wave was not run or verified here.\n", paint(c.colour, kDim, "↳"));
  }
  err << fmt::format("\n{} {}\n", paint(c.colour, kBold, "🚀"),
                     paint(c.colour, kBoldGreen,
                           fmt::format("Milestone handed over: {} wave(s), none run or verified by zelk.", waves.size())));
  // The waves are handed over; a plan file left behind is handed over again next time.
  (void)fs::remove_file(file);
}

}  // namespace zelk::planner
