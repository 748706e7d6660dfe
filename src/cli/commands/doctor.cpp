// zelk doctor.

#include "cli/app.hpp"
#include "cli/commands/process_edge.hpp"
#include "cli/commands/doctor.hpp"

#include <cstdio>
#include <sstream>

#include "cli/commands/intent_gate_edge.hpp"
#include "config/config.hpp"
#include "health/doctor/doctor.hpp"
#include "identity/signing_health/signing_health.hpp"
#include "code/snapshot/snapshot.hpp"
#include "signed/key_chain/key_chain.hpp"
#include "zelk/fs.hpp"
#include "zelk/json.hpp"
#include "zelk/text.hpp"

namespace zelk::app::cmd::doctor {

cli::Command declare() {
  using cli::Arg;
  return cli::Command("doctor")
      .about("Diagnose and repair stuck sessions, orphaned data, and other issues")
      .arg(Arg::flag("json").help(
          "Emit a read-only structured JSON report instead of the interactive text output. JSON mode performs "
          "NO repairs (no force-end, no prune, no stale cleanup) — it only reports"));
}

Result<Doctor> read(const cli::Matches& m) {
  Doctor r;
  r.json = m.flag("json");
  return r;
}

namespace {

bool blank(const std::optional<std::string>& v) { return !v || zelk::text::trim(*v).empty(); }

zelk::doctor::Services services(const zelk::repo::Context& rc) {
  zelk::doctor::Services s;
  s.snapshots = [rc] {
    std::vector<zelk::doctor::SnapshotEntry> out;
    for (const auto& snap : zelk::snapshot::SnapshotStore(rc).get_all_snapshots())
      out.push_back({snap.file_path, snap.content.size()});
    return out;
  };
  s.prune_snapshots = [rc] { zelk::snapshot::SnapshotStore(rc).prune_global(); };
  s.signing_health = [rc] { return zelk::manifest_sig::signing_health(rc); };
  // Cloud credentials as the cloud clients find them: ZELK_CLOUD_TOKEN, else (unless the address
  // comes from ZELK_CLOUD_URL) the stored token.
  s.cloud_credentials = [rc] {
    if (!blank(rc.var("ZELK_CLOUD_TOKEN"))) return true;
    if (!blank(rc.var("ZELK_CLOUD_URL"))) return false;
    return !blank(zelk::config::ConfigDerudur::load(rc).cloud_api_token);
  };
  s.cloud_rotation = [rc] {
    const zelk::config::ZelkConfig config = zelk::config::ConfigDerudur::load(rc);
    return zelk::key_chain::cloud_rotation_chain_drift({rc, config}, zelk::key_chain::kRotationAgentId);
  };
  return s;
}

}  // namespace

Exit run(Context& ctx, const cli::Matches& m) {
  auto args = read(m);
  if (!args) return Exit::error(args.error().message);
  zelk::doctor::Probe probe;
  probe.context = ctx.process;
  probe.running_path = gate_edge::program_path();
  probe.running_version = std::string(kVersion);
  const auto svc = services(probe.context);
  if (args->json) {
    const auto report = zelk::doctor::collect_report(probe, svc);
    process_edge::write_stdout(json::dump_pretty(zelk::doctor::to_json(report)) + "\n");
    return Exit::success();
  }
  std::ostringstream out;
  auto done = zelk::doctor::run_interactive(probe, svc, ctx.colour_stdout, out);
  process_edge::write_stdout(out.str());
  return Exit::error_or_success(done);
}

}  // namespace zelk::app::cmd::doctor
