// Gemini CLI: an extension under ~/.gemini/extensions/zelk-gemini/, rewritten whole.

#include "zelk_hooks/hooks.hpp"

namespace zelk_hooks::gemini {

bool stamp_gemini_extension(const zelk::repo::Context& context) {
  if (!context.home) return false;
  const stdfs::path dir = *context.home / ".gemini" / "extensions" / "zelk-gemini";
  for (const ScriptFile& file : files()) {
    if (!write_script(dir / file.name, file.contents)) return false;
  }
  return true;
}

}  // namespace zelk_hooks::gemini
