// The page's view of the crash reports: list, read and clear.

#include "crash/crash.hpp"
#include "dispatch/bodies.hpp"

namespace zelk_shell::dispatch::bodies {

Outcome zelk_crash_reports_list(Call& call) { return crash::list(call.services.context.home); }

Outcome zelk_crash_report_read(Call& call) {
  auto path = Args(call).text("path");
  if (!path) return std::unexpected(path.error());
  auto text = crash::read(call.services.context.home, *path);
  // Argument errors are already in the page's form and pass straight through, while a failed read
  // carries an error object, so its message is wrapped into JSON here.
  if (!text) return std::unexpected(zelk::Json(text.error().message));
  // Moved because the dereferenced result is an lvalue and would otherwise be copied.
  return std::move(*text);
}

Outcome zelk_crash_reports_clear(Call& call) {
  auto before = Args(call).u64("beforeTsMs");
  if (!before) return std::unexpected(before.error());
  return crash::clear(call.services.context.home, *before);
}

}  // namespace zelk_shell::dispatch::bodies
