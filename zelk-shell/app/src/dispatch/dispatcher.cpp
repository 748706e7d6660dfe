#include "dispatch/dispatcher.hpp"

#include <exception>
#include <memory>

#include <fmt/format.h>

#include "dispatch/call.hpp"
#include "dispatch/command_table.hpp"

namespace zelk_shell::dispatch {

std::string not_found_text(std::string_view name) { return fmt::format("Command {} not found", name); }
std::string internal_error_text(std::string_view name) {
  return fmt::format("command {} failed: internal error", name);
}

namespace {

// Runs the body and turns its outcome into the reply. A value that does not
// serialise (a text that is not UTF-8) fails with the writer's message; an
// exception reaching the body's edge is told to the crash reporter and fails
// the call instead of leaving the page waiting for ever.
Reply run_body(const CommandEntry& entry, const CommandRequest& request, Services& services) {
  Call call{entry, request.body, request.window, services};
  const BodyEntry* body = find_body(entry.name);
  try {
    if (!body) return {false, zelk::Json(not_built_text(entry))};
    Outcome outcome = body->fn(call);
    zelk::Json value = outcome ? std::move(*outcome) : std::move(outcome.error());
    try {
      (void)value.dump();
    } catch (const std::exception& e) {
      return {false, zelk::Json(zelk::json::utf8_lossy(e.what()))};
    }
    return {outcome.has_value(), std::move(value)};
  } catch (const std::exception& e) {
    if (services.on_fault) services.on_fault(std::string(entry.name), e.what());
  } catch (...) {
    if (services.on_fault) services.on_fault(std::string(entry.name), "unknown exception");
  }
  return {false, zelk::Json(internal_error_text(entry.name))};
}

}  // namespace

bool Dispatcher::dispatch(CommandRequest request) {
  const CommandEntry* entry = find_command(request.name);
  if (!entry) return false;
  if (entry->kind == Kind::sync) {
    request.reply.send(run_body(*entry, request, services_));
    return true;
  }
  const BodyEntry* body = find_body(entry->name);
  Services& services = services_;
  auto task = [entry, &services, request = std::make_shared<CommandRequest>(std::move(request))]() mutable {
    request->reply.send(run_body(*entry, *request, services));
  };
  if (body && body->blocking)
    services.rt().spawn_blocking(std::move(task));
  else
    services.rt().spawn(std::move(task));
  return true;
}

}  // namespace zelk_shell::dispatch
