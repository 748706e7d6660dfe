// The page's HUD commands: menu contents (checked, not drawn on this
// platform), whether the HUD may show, its mode, and hide, show and toggle.

#include <array>

#include "dispatch/bodies.hpp"

namespace zelk_shell::dispatch::bodies {

namespace json = zelk::json;

namespace {

// Menus, hide, show and toggle all address the window by this name, so it must match the name the
// window is registered under.
constexpr std::string_view kHud = "popout-hud";

// Records read from an object or from an array of their values in order.
zelk::Result<bool> menu_row(const json::Node& node) {
  // The order matters for the array form: ["a", "Open", false, false, []] is read as id, label,
  // checked, disabled, children. Reordering the names would change what such input means.
  static constexpr std::array<std::string_view, 5> names = {"id", "label", "checked", "disabled", "children"};
  auto f = json::Fields::of(node, names, "struct HudMenuRow");
  if (!f) return std::unexpected(f.error());
  if (auto v = f->text("id"); !v) return std::unexpected(v.error());
  if (auto v = f->text("label"); !v) return std::unexpected(v.error());
  // A missing flag counts as false, but a flag that is present and cannot be read as a boolean
  // still fails the row.
  if (auto v = f->field_or("checked", json::as_bool, false); !v) return std::unexpected(v.error());
  if (auto v = f->field_or("disabled", json::as_bool, false); !v) return std::unexpected(v.error());
  // Submenu rows go through this same function, so a bad row deep in the tree fails the whole
  // menu. A row without children ends the recursion.
  if (const json::Node* children = f->get("children")) {
    auto list = json::as_list(*children, menu_row);
    if (!list) return std::unexpected(list.error());
  }
  // The value carries no information; the list reader needs some result for each row, and only
  // success or failure is used.
  return true;
}

zelk::Result<bool> menu_agent(const json::Node& node) {
  static constexpr std::array<std::string_view, 4> names = {"key", "label", "status", "checked"};
  auto f = json::Fields::of(node, names, "struct HudMenuAgent");
  if (!f) return std::unexpected(f.error());
  // The first bad member in this order is the one reported; checked is looked at after them.
  for (auto k : {"key", "label", "status"})
    if (auto v = f->text(k); !v) return std::unexpected(v.error());
  if (auto v = f->boolean("checked"); !v) return std::unexpected(v.error());
  return true;
}

zelk::Result<bool> menu_instance(const json::Node& node) {
  static constexpr std::array<std::string_view, 4> names = {"label", "root", "checked", "running"};
  auto f = json::Fields::of(node, names, "struct HudMenuInstance");
  if (!f) return std::unexpected(f.error());
  for (auto k : {"label", "root"})
    if (auto v = f->text(k); !v) return std::unexpected(v.error());
  if (auto v = f->boolean("checked"); !v) return std::unexpected(v.error());
  if (auto v = f->u32("running"); !v) return std::unexpected(v.error());
  return true;
}

zelk::Result<bool> menu_project(const json::Node& node) {
  static constexpr std::array<std::string_view, 4> names = {"label", "active", "running", "instances"};
  auto f = json::Fields::of(node, names, "struct HudMenuProject");
  if (!f) return std::unexpected(f.error());
  if (auto v = f->text("label"); !v) return std::unexpected(v.error());
  if (auto v = f->boolean("active"); !v) return std::unexpected(v.error());
  if (auto v = f->u32("running"); !v) return std::unexpected(v.error());
  // The lambda is needed because field takes a reader of one node, while as_list also has to be
  // told how to read each element.
  auto list = f->field("instances", [](const json::Node& n) { return json::as_list(n, menu_instance); });
  if (!list) return std::unexpected(list.error());
  return true;
}

// The three menu commands share this check. The reader handles one element of the list, and
// with_kind adds an argument that only hud_menu asks for. Arguments are tested in the order kind,
// list, x, y, and the first bad one ends the call; once all pass, the answer is null.
template <class F>
Outcome menu(Call& call, std::string_view list_key, F reader, bool with_kind) {
  Args a(call);
  if (with_kind) {
    auto kind = a.text("kind");
    if (!kind) return std::unexpected(kind.error());
  }
  auto items = a.read(list_key, [&](const json::Node& n) { return json::as_list(n, reader); });
  if (!items) return std::unexpected(items.error());
  auto x = a.f64("x");
  if (!x) return std::unexpected(x.error());
  auto y = a.f64("y");
  if (!y) return std::unexpected(y.error());
  // No menu is drawn on this platform; the window is only looked up.
  if (call.services.windows) (void)call.services.windows->has_window(std::string(kHud));
  return nullptr;
}

// A HudState that was not registered is an error and not a disabled HUD. The shared pointer keeps
// the state alive while the body uses it.
Arg<std::shared_ptr<HudState>> hud_state(const Call& call) {
  auto state = call.services.state.get<HudState>();
  if (!state) return std::unexpected(zelk::Json(state_not_managed("state", call.entry.name)));
  return state;
}

// Needs no HudState, so the window can be hidden even while the HUD is disabled. Without a window
// manager it does nothing.
void hide(const Call& call) {
  if (call.services.windows) call.services.windows->hide_window(std::string(kHud));
}
// When the HUD is disabled nothing happens and the caller still answers null, so the page gets no
// sign that the window stayed hidden.
void show(const Call& call, const HudState& state) {
  if (state.enabled && call.services.windows) call.services.windows->show_window(std::string(kHud));
}

}  // namespace

Outcome hud_menu(Call& call) { return menu(call, "items", menu_row, true); }
Outcome hud_agents_menu(Call& call) { return menu(call, "agents", menu_agent, false); }
Outcome hud_workspace_menu(Call& call) { return menu(call, "projects", menu_project, false); }

Outcome hud_set_enabled(Call& call) {
  auto enabled = Args(call).boolean("enabled");
  if (!enabled) return std::unexpected(enabled.error());
  auto state = hud_state(call);
  if (!state) return std::unexpected(state.error());
  (*state)->enabled = *enabled;
  // Disabling hides the window at once, but enabling does not show it; that takes a later hud_show
  // or hud_toggle.
  if (!*enabled) hide(call);
  return nullptr;
}

Outcome hud_hide(Call& call) {
  hide(call);
  return nullptr;
}

Outcome hud_show(Call& call) {
  auto state = hud_state(call);
  if (!state) return std::unexpected(state.error());
  show(call, **state);
  return nullptr;
}

Outcome hud_toggle(Call& call) {
  auto state = hud_state(call);
  if (!state) return std::unexpected(state.error());
  // Without a window manager this test is false and show runs, which then does nothing either. A
  // visible window is hidden whatever the enabled flag says.
  if (call.services.windows && call.services.windows->window_visible(std::string(kHud)))
    hide(call);
  else
    show(call, **state);
  return nullptr;
}

// The match is exact, so "Sidebar" gives 0 just like an unknown or empty name.
int hud_mode_number(std::string_view mode) {
  if (mode == "sidebar") return 1;
  if (mode == "minimal") return 2;
  if (mode == "ambient") return 3;
  return 0;
}

}  // namespace zelk_shell::dispatch::bodies
