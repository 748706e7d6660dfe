// Gemini CLI: an extension under ~/.gemini/extensions/zelk-gemini/, rewritten whole.

#include <system_error>

#include "zelk_hooks/hooks.hpp"

namespace zelk_hooks::gemini {

bool stamp_gemini_extension() {
  auto h = shared::home();
  if (!h) return false;
  const stdfs::path dir = *h / ".gemini" / "extensions" / "zelk-gemini";
  std::error_code ec;
  stdfs::create_directories(dir, ec);
  if (ec) return false;
  for (const ScriptFile& file : files()) {
    if (!write_script(dir / file.name, file.contents)) return false;
  }
  return true;
}

}  // namespace zelk_hooks::gemini
