// Terminal throughput and drawing: `cat` of 256 MiB in a terminal of its own
// into the screen grid, and through the terminal daemon into the grid,
// against `cat` to /dev/null and a bare daemon subscriber in the same run;
// then the frame time of a changing 200 by 60 screen on the Vulkan device
// (Mesa's software one without a GPU) against a 16 ms frame.

#include <signal.h>

#include <benchmark/benchmark.h>

#include <fstream>
#include <random>
#include <thread>

#include "bench_home.hpp"
#include "terminal/daemon_client.hpp"
#include "zelk/proc.hpp"
#include "zelk_term_core/grid.hpp"
#include "zelk_term_core/session.hpp"
#include "zelk_term_gpu/renderer.hpp"

namespace {

namespace dc = zelk_shell::terminal::daemon_client;
constexpr std::size_t kBytes = 256u * 1024 * 1024;

zelk_bench::OwnHome& home() {
  static zelk_bench::OwnHome h;
  return h;
}

// Printable lines, so the grid does real work on every byte.
const std::string& corpus() {
  static const std::string path = [] {
    const auto p = home().dir() / "corpus.txt";
    std::ofstream out(p, std::ios::binary);
    std::mt19937 rng(1);
    std::string line;
    std::size_t written = 0;
    while (written < kBytes) {
      line.clear();
      const int n = 20 + static_cast<int>(rng() % 100);
      for (int i = 0; i < n; ++i) line += static_cast<char>('!' + rng() % 90);
      line += "\r\n";
      out << line;
      written += line.size();
    }
    return p.string();
  }();
  return path;
}

void BM_CatToDevNull(benchmark::State& state) {
  (void)corpus();  // written before the clock runs
  for (auto _ : state) {
    zelk::proc::Command c;
    c.program = "/bin/sh";
    c.args = {"-c", "cat '" + corpus() + "' > /dev/null"};
    benchmark::DoNotOptimize(zelk::proc::run(c));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBytes));
}

void BM_TerminalIntoGrid(benchmark::State& state) {
  (void)corpus();  // written before the clock runs
  for (auto _ : state) {
    zelk_term_core::session::PtyConfig c;
    c.program = "/bin/sh";
    c.args = {"-c", "stty raw -echo; cat '" + corpus() + "'"};
    c.working_dir = "/";
    c.base_env = {"PATH=/usr/bin:/bin"};
    c.size = {60, 200, 8, 16};
    auto s = zelk_term_core::session::PtySession::spawn(c);
    if (!s) {
      state.SkipWithError(s.error().message.c_str());
      return;
    }
    auto events = s->take_events();
    auto grid = zelk_term_core::GridTerminal::with_size(200, 60);
    for (;;) {
      auto e = events->recv_for(std::chrono::seconds(30));
      if (!e || std::holds_alternative<zelk_term_core::session::Exited>(*e)) break;
      if (auto* o = std::get_if<zelk_term_core::session::Output>(&*e)) grid.apply_output(*o->bytes);
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBytes));
}

void daemon_run(benchmark::State& state, bool into_grid) {
  (void)corpus();  // written before the clock runs; also points HOME at the benchmark's own
  dc::Client client;
  client.context = zelk::repo::Context::from_process();
  client.context.env["PATH"] = std::string(ZELK_PTY_DAEMON_DIR) + ":/usr/bin:/bin";
  // A subscriber that falls behind loses output at the daemon: what arrived
  // is reported beside the rate, which counts the whole file.
  std::uint64_t received = 0;
  for (auto _ : state) {
    dc::proto::OpenReq req;
    req.agent_id = "bench";
    req.repo_root = "/";
    req.bin = "/bin/sh";
    // Waits for the subscriber before it starts, so nothing is lost.
    req.args = {"-c", "stty raw -echo; read -r _go; cat '" + corpus() + "'"};
    req.cols = 200;
    req.rows = 60;
    req.session_kind = dc::proto::SessionKind::plain;
    auto id = dc::open_session(client, req);
    if (!id) {
      state.SkipWithError(id.error().display().c_str());
      return;
    }
    auto sub = dc::subscribe(client, *id);
    if (!sub) {
      state.SkipWithError(sub.error().display().c_str());
      return;
    }
    // The bench measures output; a lost newline only ends one prompt early.
    (void)dc::write_session(client, *id, {'\n'});
    auto grid = zelk_term_core::GridTerminal::with_size(200, 60);
    for (;;) {
      auto e = dc::recv_event(sub->get());
      if (!e) break;
      auto* bytes = std::get_if<dc::proto::event::Bytes>(&*e);
      if (!bytes) break;
      received += bytes->data.size();
      if (into_grid) grid.apply_output(std::string_view(reinterpret_cast<const char*>(bytes->data.data()), bytes->data.size()));
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBytes));
  state.counters["received_share"] =
      static_cast<double>(received) / static_cast<double>(std::max<std::uint64_t>(state.iterations() * kBytes, 1));
  if (auto pid = std::ifstream(*dc::pid_path(client)); pid) {
    int p = 0;
    pid >> p;
    if (p > 0 && ::kill(p, SIGTERM) == 0) {
      // The next run starts a daemon of its own: this one must be gone
      // first, or that run reaches it while it closes.
      for (int i = 0; i < 1000 && ::kill(p, 0) == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
}

void BM_DaemonBareSubscriber(benchmark::State& state) { daemon_run(state, false); }
void BM_DaemonIntoGrid(benchmark::State& state) { daemon_run(state, true); }

// A full screen of text changing every frame, drawn and read back.
void BM_FrameOf200x60(benchmark::State& state) {
  auto renderer = zelk_term_gpu::Renderer::create_offscreen(13);
  if (!renderer) {
    state.SkipWithError(renderer.error().message.c_str());
    return;
  }
  auto& atlas = (*renderer)->atlas();
  auto grid = zelk_term_core::GridTerminal::with_size(200, 60);
  grid.focused = true;
  const auto w = static_cast<std::uint32_t>(200 * atlas.cell_width());
  const auto h = static_cast<std::uint32_t>(60 * atlas.cell_height());
  std::mt19937 rng(2);
  int frame = 0;
  for (auto _ : state) {
    std::string screen = "\x1b[H";
    for (int r = 0; r < 60; ++r) {
      screen += "\x1b[3" + std::to_string(rng() % 8) + "m";
      for (int c = 0; c < 200; ++c) screen += static_cast<char>('!' + (rng() + frame) % 90);
    }
    grid.apply_output(screen);
    auto px = (*renderer)->render(grid.render_list(atlas.cell_width(), atlas.cell_height()), grid.palette.background, w, h);
    benchmark::DoNotOptimize(px);
    ++frame;
  }
  state.counters["budget_ms"] = 16;
}

}  // namespace

BENCHMARK(BM_CatToDevNull)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_TerminalIntoGrid)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_DaemonBareSubscriber)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_DaemonIntoGrid)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_FrameOf200x60)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK_MAIN();
