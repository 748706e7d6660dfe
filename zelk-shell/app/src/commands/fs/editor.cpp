// The editor's file commands: arguments read here, the work done by cmd_files.

#include "cmd_files/editor.hpp"
#include "dispatch/bodies.hpp"

namespace zelk_shell::dispatch::bodies {

namespace cf = zelk_shell_lib::cmd_files;

namespace {
// The application's tracker of the user's own edits.
Arg<std::shared_ptr<cf::EditorWriteTracker>> tracker(const Call& call) {
  auto t = call.services.state.get<cf::EditorWriteTracker>();
  if (!t) return std::unexpected(zelk::Json(state_not_managed("tracker", call.entry.name)));
  return t;
}
Outcome done(const zelk::Result<void>& r, zelk::Json value) {
  if (!r) return failed(r.error());
  return value;
}
}  // namespace

Outcome list_dir(Call& call) {
  auto path = Args(call).text("path");
  if (!path) return std::unexpected(path.error());
  return reply(cf::list_dir(*path, call.services.context.cwd));
}

Outcome read_file(Call& call) {
  auto path = Args(call).text("path");
  if (!path) return std::unexpected(path.error());
  return reply(cf::read_file(*path, call.services.context.cwd));
}

Outcome read_file_base64(Call& call) {
  auto path = Args(call).text("path");
  if (!path) return std::unexpected(path.error());
  return reply(cf::read_file_base64(*path, call.services.context.cwd));
}

Outcome write_file(Call& call) {
  Args a(call);
  auto path = a.text("path");
  if (!path) return std::unexpected(path.error());
  auto contents = a.text("contents");
  if (!contents) return std::unexpected(contents.error());
  auto t = tracker(call);
  if (!t) return std::unexpected(t.error());
  return done(cf::write_file(*path, *contents, call.services.context.cwd, **t), nullptr);
}

Outcome fs_create_file(Call& call) {
  auto path = Args(call).text("path");
  if (!path) return std::unexpected(path.error());
  auto t = tracker(call);
  if (!t) return std::unexpected(t.error());
  return done(cf::create_file(*path, call.services.context.cwd, **t), *path);
}

Outcome fs_create_folder(Call& call) {
  auto path = Args(call).text("path");
  if (!path) return std::unexpected(path.error());
  return done(cf::create_folder(*path, call.services.context.cwd), *path);
}

Outcome fs_rename(Call& call) {
  Args a(call);
  auto from = a.text("from");
  if (!from) return std::unexpected(from.error());
  auto to = a.text("to");
  if (!to) return std::unexpected(to.error());
  auto t = tracker(call);
  if (!t) return std::unexpected(t.error());
  return done(cf::rename(*from, *to, call.services.context.cwd, **t), *to);
}

Outcome fs_delete(Call& call) {
  auto path = Args(call).text("path");
  if (!path) return std::unexpected(path.error());
  auto t = tracker(call);
  if (!t) return std::unexpected(t.error());
  return done(cf::remove(*path, call.services.context.cwd, **t), nullptr);
}

Outcome fs_reveal_in_finder(Call& call) {
  auto path = Args(call).text("path");
  if (!path) return std::unexpected(path.error());
  return done(cf::reveal_in_finder(*path, call.services.context.cwd), nullptr);
}

Outcome app_bundle_location(Call&) { return cf::app_bundle_location(); }

}  // namespace zelk_shell::dispatch::bodies
