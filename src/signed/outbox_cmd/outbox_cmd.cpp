#include "signed/outbox_cmd/outbox_cmd.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <map>

#include "cloud/cloud_endpoint/cloud_endpoint.hpp"
#include "config/config.hpp"
#include "signed/outbox/outbox.hpp"
#include "zelk/paint.hpp"
#include "zelk/fs.hpp"

namespace zelk::outbox_cmd {

namespace {

using term::Paint;

}  // namespace

Outcome run(const Setup& s, bool flush) {
  const Paint p{s.colour};
  s.out << p.wrap("1", "📤 Zelk Outbox") << "\n\n";
  // The listing makes the folder when it is missing; one that cannot be made is
  // listed as an empty outbox, which is what it holds.
  (void)fs::create_directories(repo::Layout(s.context.cwd).outbox());
  const auto entries = outbox::list(s.context.cwd);
  if (entries.empty()) {
    s.out << fmt::format("  {} Outbox empty — nothing waiting on the cloud\n", p.wrap("1;32", "✓"));
    return {};
  }
  std::map<std::string, std::size_t> per_kind;  // byte order of the kind
  std::uint32_t most = 0;
  for (const auto& e : entries) {
    ++per_kind[e.entry.kind];
    most = std::max(most, e.entry.attempts);
  }
  const std::size_t n = entries.size();
  s.out << fmt::format("  {} {} entr{} pending\n", p.wrap("2", "•"), p.wrap("1;33", std::to_string(n)),
                       n == 1 ? "y" : "ies");
  for (const auto& [kind, count] : per_kind) {
    s.out << fmt::format("    {} {} × {}\n", p.wrap("2", "↳"), p.wrap("36", kind), count);
  }
  if (most > 0) {
    s.out << fmt::format("  {} most-retried entry: {} attempt{}\n", p.wrap("2", "•"), most, most == 1 ? "" : "s");
  }
  if (!flush) {
    s.out << fmt::format("\n  {} Run {} to retry them against the cloud now\n", p.wrap("34", "💡"),
                         p.wrap("36", "zelk outbox --flush"));
    return {};
  }
  // A flush takes the token as every cloud call does: none is sent to an
  // address that came from ZELK_CLOUD_URL unless ZELK_CLOUD_TOKEN comes too.
  const config::ZelkConfig config = config::ConfigDerudur::load(s.context);
  if (!cloud_endpoint::token(s.context, config.cloud_api_token)) {
    s.out << fmt::format("  {} No cloud token configured — cannot flush. Run {} first.\n", p.wrap("1;31", "✗"),
                         p.wrap("36", "zelk connect"));
    return {Next::done, 1};
  }
  return {Next::flush, 1};
}

}  // namespace zelk::outbox_cmd
