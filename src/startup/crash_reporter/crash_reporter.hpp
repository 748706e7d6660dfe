#pragma once
// The crash reporter: one fixed message on standard error for an internal fault, and, when
// telemetry is allowed and a project key is set, one crash event first.
//
// A fault on the main thread ends the process with status 101 after the report. A fault on a
// background thread (run through `background`) ends only that thread, silently.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace zelk::crash_reporter {

// The analytics ingestion base used when ZELK_POSTHOG_HOST is unset or blank.
inline constexpr std::string_view kDefaultPosthogHost = "https://eu.i.posthog.com";
inline constexpr std::string_view kIssueTracker = "https://github.com/zelk-dev/zelk/issues";
inline constexpr int kFaultStatus = 101;

// The crash event's JSON text, keys in their fixed order.
std::string crash_event(std::string_view api_key, std::string_view distinct_id, std::string_view version,
                        std::string_view message);

// The device id of `<home>/.zelk/device.json` (trimmed `device_id`), else nothing.
std::optional<std::string> device_id(const std::optional<std::string>& home);

// The two lines written on standard error.
std::string fault_text(std::string_view message, bool colour);

// Reports a fault: the event (when allowed), then the message on standard error. Reads the
// environment itself: it runs where nothing else can be asked.
void report(std::string_view message);

// Installs the reporter for faults that escape everything else (std::terminate and the fatal
// signals); each ends the process with status 101 after its report.
void install(std::string version);

// Runs `body` on the main thread: an exception that escapes it is reported and the process
// ends with status 101; otherwise its status is returned.
int guard_main(const std::function<int()>& body);

// Starts a detached thread running `body`; a fault inside ends that thread alone, silently.
// The thread blocks SIGINT, SIGTERM, SIGHUP and SIGQUIT: those are for the command to take.
// With `wait_first`, the thread first waits that long on the processor the caller runs on
// (a process that ends sooner then wakes no other processor for it), and runs `body` where
// the caller may run. Throws std::system_error when no thread can be started.
void background(std::function<void()> body, std::chrono::milliseconds wait_first = {});

}  // namespace zelk::crash_reporter
