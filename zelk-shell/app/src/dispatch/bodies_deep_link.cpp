// The page takes the zelk:// links queued since it last asked.

#include "deep_link/deep_link.hpp"
#include "dispatch/bodies.hpp"

namespace zelk_shell::dispatch::bodies {

Outcome deep_link_take(Call& call) {
  auto pending = call.services.state.get<deep_link::Pending>();
  if (!pending) return std::unexpected(zelk::Json(state_not_managed("state", call.entry.name)));
  zelk::Json out = zelk::Json::array();
  for (auto& u : pending->take()) out.push_back(std::move(u));
  return out;
}

}  // namespace zelk_shell::dispatch::bodies
