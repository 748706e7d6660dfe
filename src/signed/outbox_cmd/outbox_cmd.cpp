/*
 * Prints what waits in the outbox and, when asked, tries to deliver it at once. One listing
 * supplies the total, the counts per kind and the highest attempt count, and an empty one ends the
 * run there. A flush then needs a token, builds the target from the configuration and the context,
 * and hands the whole folder to the drain, which reads the queue itself. The counts that come back
 * decide the exit status.
 */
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
  // An empty outbox is a success even with a flush asked for, and returns before any token is
  // looked up.
  if (entries.empty()) {
    s.out << fmt::format("  {} Outbox empty — nothing waiting on the cloud\n", p.wrap("1;32", "✓"));
    return {};
  }
  std::map<std::string, std::size_t> per_kind;  // byte order of the kind
  std::uint32_t most = 0;
  // Kinds are counted by the name stored in the entry, so names that are no kind get their own row
  // too.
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
  const auto token = cloud_endpoint::token(s.context, config.cloud_api_token);
  // The listing is already printed at this point; without a token the run stops with status 1 and
  // no entry gains an attempt.
  if (!token) {
    s.out << fmt::format("  {} No cloud token configured — cannot flush. Run {} first.\n", p.wrap("1;31", "✗"),
                         p.wrap("36", "zelk connect"));
    return {1};
  }
  outbox::DrainTarget target;
  target.origin = cloud_endpoint::origin_or_public(s.context, config.cloud_url);
  target.token = *token;
  target.pinned_cert_sha256 = cloud_endpoint::cloud_http_client(config, s.context).pinned_cert_sha256;
  const auto since_epoch = s.context.now().time_since_epoch();
  // A clock set before 1970 gives a negative count, which the cast would turn into a huge time: -1
  // ms would become 18446744073709551615. Such a clock is taken as 0.
  target.now_ms = since_epoch.count() < 0
                      ? 0
                      : static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count());
  s.out << fmt::format("\n  {} Flushing against {}...\n", p.wrap("2", "↳"), p.wrap("36", target.origin));
  // The drain may wait on the network for each entry, so the line above is pushed out before it
  // starts.
  s.out.flush();
  const outbox::DrainCounts counts = outbox::drain_to_cloud(s.context.cwd, target);
  s.out << fmt::format("  {} accepted: {}  dropped (4xx): {}  still failing: {}\n",
                       counts.still_failing == 0 ? p.wrap("1;32", "✓") : p.wrap("1;31", "✗"),
                       p.wrap("32", std::to_string(counts.accepted)), p.wrap("33", std::to_string(counts.dropped)),
                       p.wrap("31", std::to_string(counts.still_failing)));
  // Refused entries do not make the flush a failure, as they have left the queue. Entries whose
  // kind is unknown are not among the failing ones, so status 0 does not mean that the folder is
  // empty.
  if (counts.still_failing == 0) return {};
  s.out << fmt::format("  {} {} entr{} remain queued — the daemon keeps retrying with backoff\n", p.wrap("33", "⚠"),
                       counts.still_failing, counts.still_failing == 1 ? "y" : "ies");
  return {1};
}

}  // namespace zelk::outbox_cmd
