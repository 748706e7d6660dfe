/*
 * Turns internal faults into a message and exit status 101 by three routes: guard_main catches
 * what escapes the main body, on_terminate takes exceptions nobody caught, and on_signal takes the
 * fatal signals. The first two go through report, which tries to send the event and then prints;
 * on_signal writes fixed text itself. install stores the version that report sends and hooks the
 * last two routes, so it belongs before the work it is to cover. background stands apart: it runs
 * work on a detached thread and swallows its exceptions, so they reach none of these routes.
 */
#include "startup/crash_reporter/crash_reporter.hpp"

#include <pthread.h>
#include <sched.h>
#include <signal.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <system_error>
#include <thread>
#include <unistd.h>

#include <fmt/format.h>

#include "config/config.hpp"
#include "startup/telemetry/telemetry.hpp"
#include "zelk/fs.hpp"
#include "zelk/http.hpp"
#include "zelk/json.hpp"
#include "zelk/repo.hpp"
#include "zelk/version.hpp"
#include "zelk/text.hpp"

namespace zelk::crash_reporter {

namespace {


// Holds kVersion until install replaces it. There is no lock, so install must not run while
// another thread may be reporting.
std::string& version_text() {
  static std::string v{kVersion};
  return v;
}

// A variable that is not valid UTF-8 counts as unset.
std::optional<std::string> env_text(const char* name) {
  auto v = fs::env_raw(name);
  if (v && !json::is_valid_utf8(*v)) return std::nullopt;
  return v;
}

// NO_COLOR turns colour off by being present, even with an empty value.
bool colour_on_stderr() { return isatty(STDERR_FILENO) && !std::getenv("NO_COLOR"); }

void write_stderr(std::string_view text) {
  // Flushed first so that output still buffered for stdout appears ahead of the fault text.
  std::fflush(stdout);
  (void)fs::write_all(STDERR_FILENO, text);
}

}  // namespace

std::string crash_event(std::string_view api_key, std::string_view distinct_id, std::string_view version,
                        std::string_view message) {
  Json e = Json::object();
  e["api_key"] = json::utf8_lossy(api_key);
  e["event"] = "crash";
  e["distinct_id"] = json::utf8_lossy(distinct_id);
  Json p = Json::object();
  p["source"] = "cli";
  p["os"] = "linux";
  p["arch"] = "x86_64";
  p["cli_version"] = std::string(version);
  p["message"] = json::utf8_lossy(message);
  e["properties"] = std::move(p);
  return json::dump(e);
}

// Each failed step gives nothing rather than an error, so report can fall back to the anonymous
// id. A device_id of only blanks is trimmed to empty and counts as missing.
std::optional<std::string> device_id(const std::optional<std::string>& home) {
  if (!home || home->empty()) return std::nullopt;
  auto text = fs::read_file(repo::HomeLayout(*home).device());
  if (!text) return std::nullopt;
  auto doc = json::parse(*text);
  if (!doc || !doc->is_object()) return std::nullopt;
  auto it = doc->find("device_id");
  if (it == doc->end() || !it->is_string()) return std::nullopt;
  std::string id(zelk::text::trim_ascii(it->get<std::string>()));
  if (id.empty()) return std::nullopt;
  return id;
}

std::string fault_text(std::string_view message, bool colour) {
  if (!colour) {
    return fmt::format("\n💥 Zelk encountered a fatal anomaly: {}\n  ↳ If this persists, please report it at {}\n",
                       message, kIssueTracker);
  }
  return fmt::format(
      "\n\x1b[1m💥\x1b[0m \x1b[1m\x1b[31mZelk encountered a fatal anomaly:\x1b[0m {}\n"
      "  \x1b[2m↳\x1b[0m If this persists, please report it at {}\n",
      message, kIssueTracker);
}

void report(std::string_view message) {
  try {
    const bool allowed = telemetry::is_telemetry_enabled(env_text("ZELK_TELEMETRY_OPTOUT"), env_text("DO_NOT_TRACK"),
                                                         config::ConfigDerudur::load().telemetry_enabled);
    // An unset or blank key ends up empty here, and then no event is sent.
    const std::string key(zelk::text::trim_ascii(env_text("ZELK_POSTHOG_KEY").value_or("")));
    if (allowed && !key.empty()) {
      std::string base(zelk::text::trim_ascii(env_text("ZELK_POSTHOG_HOST").value_or("")));
      if (base.empty()) base = std::string(kDefaultPosthogHost);
      const auto home_dir = fs::home_dir();
      const std::optional<std::string> home = home_dir ? std::optional(home_dir->string()) : std::nullopt;
      // value_or evaluates its argument first, so the anonymous id is computed even when a device
      // id exists.
      std::string distinct = device_id(home).value_or(
          telemetry::anonymous_machine_id(env_text("HOSTNAME"), env_text("USER")));
      (void)http::send(
          http::json_post(base + "/capture/", crash_event(key, distinct, version_text(), message), std::chrono::seconds(2)));
    }
  } catch (...) {
    // Nothing in the reporter may fail the process a second time.
  }
  // Outside the try, so the message is still printed when building or sending the event throws.
  write_stderr(fault_text(message, colour_on_stderr()));
}

namespace {

// Rethrowing is how the type of the active exception is found. With none active, as when a
// joinable std::thread is destroyed, the generic text is returned.
std::string current_exception_text() {
  try {
    if (auto e = std::current_exception()) std::rethrow_exception(e);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
  }
  return "an internal fault without a message";
}

[[noreturn]] void on_terminate() {
  report(current_exception_text());
  std::fflush(stdout);
  // _Exit runs no static destructors or atexit handlers, which could fault again in a broken
  // process.
  std::_Exit(kFaultStatus);
}

void on_signal(int sig) {
  // Only async-signal-safe calls here: a fixed text, then the status.
  const char* what = sig == SIGSEGV ? "segmentation fault" : sig == SIGBUS ? "bus error"
                     : sig == SIGFPE ? "arithmetic fault" : "illegal instruction";
  // The message is written in pieces because fault_text formats into a std::string, and allocating
  // inside a signal handler can deadlock or corrupt the heap.
  const char* head = "\n\xf0\x9f\x92\xa5 Zelk encountered a fatal anomaly: ";
  (void)!write(STDERR_FILENO, head, std::strlen(head));
  (void)!write(STDERR_FILENO, what, std::strlen(what));
  const char* tail = "\n  \xe2\x86\xb3 If this persists, please report it at https://github.com/zelk-dev/zelk/issues\n";
  (void)!write(STDERR_FILENO, tail, std::strlen(tail));
  // Unlike the other routes this one leaves stdout unflushed: fflush is not async-signal-safe.
  _exit(kFaultStatus);
}

}  // namespace

void install(std::string version) {
  version_text() = std::move(version);
  std::set_terminate(&on_terminate);
  struct sigaction sa {};
  sa.sa_handler = &on_signal;
  sigemptyset(&sa.sa_mask);
  // SA_RESETHAND restores the default action on entry, so a later fault of the same kind kills the
  // process instead of looping through the handler.
  sa.sa_flags = SA_RESETHAND;
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL}) sigaction(sig, &sa, nullptr);
}

// Catching here unwinds the stack of body, so its destructors have run before the report is made.
int guard_main(const std::function<int()>& body) {
  try {
    return body();
  } catch (const std::exception& e) {
    report(e.what());
  } catch (...) {
    report("an internal fault without a message");
  }
  std::fflush(stdout);
  std::_Exit(kFaultStatus);
}

namespace {

// What background hands to the new thread. background owns it until pthread_create succeeds, then
// run_started does.
struct Started {
  std::function<void()> body;
  std::chrono::milliseconds wait_first{0};
  cpu_set_t wide{};  // where the caller's threads may run
  bool narrowed = false;
};

void* run_started(void* arg) {
  // Ownership is taken before anything can throw, so the object is freed on each way out.
  const std::unique_ptr<Started> start(static_cast<Started*>(arg));
  try {
    if (start->wait_first.count() > 0) std::this_thread::sleep_for(start->wait_first);
    // Widened only after the wait and before body, which would otherwise stay tied to one
    // processor.
    if (start->narrowed) (void)::pthread_setaffinity_np(::pthread_self(), sizeof start->wide, &start->wide);
    start->body();
  } catch (...) {
    // A background fault ends this thread only.
  }
  return nullptr;
}

}  // namespace

void background(std::function<void()> body, std::chrono::milliseconds wait_first) {
  // The thread starts with the stop signals blocked (a new thread takes its mask from the one
  // that makes it): the kernel gives a process-directed signal to any thread that does not block
  // it, so a thread left open would end the process the default way under a command that takes
  // Ctrl-C itself with sigwait after blocking it on its own threads.
  struct Masked {
    sigset_t before;
    // Tells the destructor whether before was filled in; if blocking failed there is no mask to
    // restore.
    bool set = false;
    Masked() {
      sigset_t stops;
      sigemptyset(&stops);
      for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&stops, sig);
      set = ::pthread_sigmask(SIG_BLOCK, &stops, &before) == 0;
    }
    ~Masked() {
      // Puts back the whole earlier mask instead of unblocking the four signals, so those the
      // caller had already blocked stay blocked. This also runs when background throws.
      if (set) ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    }
  } masked;
  auto start = std::make_unique<Started>();
  start->body = std::move(body);
  start->wait_first = wait_first;
  pthread_attr_t attr;
  if (const int rc = ::pthread_attr_init(&attr); rc != 0) throw std::system_error(rc, std::generic_category());
  struct Attr {
    pthread_attr_t& attr;
    ~Attr() { ::pthread_attr_destroy(&attr); }
  } destroy{attr};
  ::pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  // A thread that waits first waits on this processor: made runnable elsewhere, its start,
  // and the process's end when that comes first, would each wake another processor for it.
  if (wait_first.count() > 0 && ::sched_getaffinity(0, sizeof start->wide, &start->wide) == 0) {
    const int cpu = ::sched_getcpu();
    cpu_set_t here;
    CPU_ZERO(&here);
    // sched_getcpu gives -1 on failure, and CPU_SET needs an index below CPU_SETSIZE. Otherwise
    // narrowed stays false and the thread inherits the caller's affinity.
    if (cpu >= 0 && cpu < CPU_SETSIZE) {
      CPU_SET(cpu, &here);
      start->narrowed = ::pthread_attr_setaffinity_np(&attr, sizeof here, &here) == 0;
    }
  }
  pthread_t thread;
  // pthread_create returns its error and does not set errno. On failure start still owns the
  // object and frees it; on success the thread may already have deleted it, so nothing may read
  // through start afterwards.
  if (const int rc = ::pthread_create(&thread, &attr, &run_started, start.get()); rc != 0) {
    throw std::system_error(rc, std::generic_category());
  }
  (void)start.release();  // the thread's own now
}

}  // namespace zelk::crash_reporter
