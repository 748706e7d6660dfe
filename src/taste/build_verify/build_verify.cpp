// Build verification: marker files choose the checks, one budget bounds them
// all, and each check runs in its own process group so a time-out ends every
// process it started.

#include "taste/build_verify/build_verify.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <chrono>

#include "zelk/proc.hpp"

namespace zelk::build_verify {

namespace {

// One check to run: the name shown in the result, the program looked up on PATH, and its
// arguments.
struct Definition {
  const char* name;
  const char* program;
  std::vector<std::string> args;
};

// A failed stat for whatever reason counts as absent. The kind of entry is not looked at, so a
// directory with a marker's name counts as present.
bool present(const std::filesystem::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0;
}

// The markers are independent, so a project with several languages gets several checks. Their
// order here is the order in which they run and use up the shared budget.
std::vector<Definition> detect(const std::filesystem::path& dir) {
  std::vector<Definition> out;
  if (present(dir / "Cargo.toml")) out.push_back({"cargo-check", "cargo", {"check", "--quiet"}});
  // Never --yes: npx would fetch and run the registry's package when the
  // project has no TypeScript of its own.
  if (present(dir / "package.json") && present(dir / "tsconfig.json"))
    out.push_back({"tsc-noemit", "npx", {"--no", "tsc", "--noEmit"}});
  if (present(dir / "go.mod")) out.push_back({"go-build", "go", {"build", "./..."}});
  if (present(dir / "pyproject.toml") || present(dir / "mypy.ini"))
    out.push_back({"mypy", "mypy", {".", "--no-error-summary"}});
  return out;
}

std::uint64_t ms_since(std::chrono::steady_clock::time_point t) {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t).count());
}

// Returns the last `n` lines joined by newlines, without a final one. Blank lines count as lines.
std::string tail_lines(const std::string& err, std::size_t n) {
  const std::string text = json::utf8_lossy(err);
  std::vector<std::string_view> lines;
  std::string_view rest = text;
  while (!rest.empty()) {
    const auto nl = rest.find('\n');
    std::string_view line = nl == std::string_view::npos ? rest : rest.substr(0, nl);
    // Drops the carriage return of a CRLF ending, which would otherwise stay at the end of the
    // line.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  // With 25 lines and n = 20 this starts at index 5; with 20 or fewer it starts at 0, as the
  // unsigned subtraction would wrap.
  const std::size_t from = lines.size() > n ? lines.size() - n : 0;
  std::string out;
  for (std::size_t i = from; i < lines.size(); ++i) {
    if (i > from) out += "\n";
    out += lines[i];
  }
  return out;
}

}  // namespace

// Uses the largest unit that gives at least 1 and keeps the fraction: 1,500,000,000 ns becomes
// "1.5s" and 299,500,000 ns becomes "299.5ms".
std::string compact_duration(std::chrono::nanoseconds d) {
  using namespace std::chrono;
  const auto ns = d.count();
  if (ns >= 1'000'000'000) return fmt::format("{}s", static_cast<double>(ns) / 1e9);
  if (ns >= 1'000'000) return fmt::format("{}ms", static_cast<double>(ns) / 1e6);
  if (ns >= 1'000) return fmt::format("{}µs", static_cast<double>(ns) / 1e3);
  return fmt::format("{}ns", ns);
}

Json to_json(const CheckResult& r) {
  Json j = Json::object();
  j["name"] = r.name;
  j["status"] = r.status;
  j["duration_ms"] = r.duration_ms;
  // The key is written even without a tail, as null, so each result has the same four keys.
  j["stderr_tail"] = r.stderr_tail ? Json(*r.stderr_tail) : Json(nullptr);
  return j;
}

// Runs the detected checks one after another against a single deadline, then folds their states
// into one. A check that fails does not stop the ones after it.
BuildStatus verify(const repo::Context& ctx, std::uint64_t budget_secs) {
  BuildStatus out;
  const auto defs = detect(ctx.cwd);
  if (defs.empty()) {
    out.status = "skipped";
    return out;
  }
  const auto start = std::chrono::steady_clock::now();
  const auto deadline = start + std::chrono::seconds(budget_secs);
  const auto path_var = ctx.var("PATH");
  for (const auto& def : defs) {
    CheckResult r;
    r.name = def.name;
    const auto now = std::chrono::steady_clock::now();
    // A zero budget is tested on its own because the clock may not have moved past the deadline
    // yet. Once time is up, the remaining checks are still listed, as timeouts, so the result
    // shows what did not run.
    if (now > deadline || (budget_secs == 0)) {
      r.status = "timeout";
      out.checks.push_back(std::move(r));
      continue;
    }
    const auto remaining = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - now);
    const auto program = proc::which(def.program, path_var);
    if (!program) {
      // A tool that cannot be found or started also counts as "timeout", with the reason in the
      // tail: the build was not judged, so it is neither green nor red.
      r.status = "timeout";
      r.duration_ms = ms_since(now);
      r.stderr_tail = fmt::format("spawn {}: No such file or directory (os error 2)", def.program);
      out.checks.push_back(std::move(r));
      continue;
    }
    proc::Command cmd;
    cmd.program = program->string();
    cmd.args = def.args;
    cmd.cwd = ctx.cwd;
    // Rounded up, because cutting 0.4 ms down to whole milliseconds would give a time-out of 0.
    cmd.timeout = std::chrono::ceil<std::chrono::milliseconds>(remaining);
    // The child gets the same PATH that located the program, so the tools it starts in turn are
    // found in the same places.
    if (path_var) cmd.env.emplace_back("PATH", *path_var);
    auto ran = proc::run(cmd);
    r.duration_ms = ms_since(now);
    if (!ran) {
      r.status = "timeout";
      r.stderr_tail = fmt::format("spawn {}: {}", def.program, ran.error().message);
    } else if (ran->timed_out) {
      r.status = "timeout";
      // Names the time this check had left when it began, not the full budget: with 10 s in all
      // and 7.5 s already used, it says 2.5s or slightly less.
      r.stderr_tail = fmt::format("timeout after {}", compact_duration(remaining));
    } else if (ran->exit_code == 0) {
      r.status = "green";
    } else {
      r.status = "red";
      r.stderr_tail = tail_lines(ran->err, 20);
    }
    out.checks.push_back(std::move(r));
  }
  bool red = false, timeout = false;
  for (const auto& c : out.checks) {
    red = red || c.status == "red";
    timeout = timeout || c.status == "timeout";
  }
  // Red outranks timeout, since a check that failed is a definite answer even when another did not
  // finish. Green needs every check to have passed; the list is not empty here because of the
  // early return above.
  out.status = red ? "red" : timeout ? "timeout" : "green";
  out.total_ms = ms_since(start);
  return out;
}

}  // namespace zelk::build_verify
