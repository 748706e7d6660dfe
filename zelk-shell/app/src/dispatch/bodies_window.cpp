// The commands answered inside the dispatch itself: the window commands of
// the calling window and the three that address the HUD window. On this
// platform only the drag changes anything; the others check their arguments
// and answer null.

#include "dispatch/bodies.hpp"

namespace zelk_shell::dispatch::bodies {

namespace {

Arg<CallingWindow> calling_window(const Call& call) {
  if (!call.window || !call.window->webview_window) return std::unexpected(zelk::Json(kNotWebviewWindow));
  return *call.window;
}

// Looks the HUD window up (there may be none) and leaves it as it is.
void touch_hud(Call& call) {
  if (call.services.windows) (void)call.services.windows->has_window("popout-hud");
}

}  // namespace

Outcome open_system_emoji_picker(Call& call) {
  auto w = calling_window(call);
  if (!w) return std::unexpected(w.error());
  return nullptr;
}

Outcome window_set_traffic_lights_hidden(Call& call) {
  auto w = calling_window(call);
  if (!w) return std::unexpected(w.error());
  Args a(call);
  auto hidden = a.boolean("hidden");
  if (!hidden) return std::unexpected(hidden.error());
  return nullptr;
}

Outcome window_set_traffic_light_position(Call& call) {
  auto w = calling_window(call);
  if (!w) return std::unexpected(w.error());
  Args a(call);
  auto x = a.f64("x");
  if (!x) return std::unexpected(x.error());
  auto y = a.f64("y");
  if (!y) return std::unexpected(y.error());
  return nullptr;
}

Outcome window_start_drag(Call& call) {
  auto w = calling_window(call);
  if (!w) return std::unexpected(w.error());
  if (!call.services.windows || !call.services.windows->start_drag(w->label))
    return std::unexpected(zelk::Json("runtime error: failed to send message to the webview"));
  return nullptr;
}

Outcome hud_resize(Call& call) {
  Args a(call);
  auto height = a.f64("height");
  if (!height) return std::unexpected(height.error());
  auto capsule = a.f64("capsule");
  if (!capsule) return std::unexpected(capsule.error());
  auto width = a.opt_f64("width");
  if (!width) return std::unexpected(width.error());
  touch_hud(call);
  return nullptr;
}

Outcome hud_set_mode(Call& call) {
  auto mode = Args(call).text("mode");
  if (!mode) return std::unexpected(mode.error());
  if (auto state = call.services.state.get<HudState>()) state->mode = hud_mode_number(*mode);
  touch_hud(call);
  return nullptr;
}

Outcome hud_set_opacity(Call& call) {
  auto opacity = Args(call).f64("opacity");
  if (!opacity) return std::unexpected(opacity.error());
  touch_hud(call);
  return nullptr;
}

}  // namespace zelk_shell::dispatch::bodies
