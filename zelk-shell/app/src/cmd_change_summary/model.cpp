/*
 * Turns a request about a code change into one prompt text and sends it to a model backend. The
 * prompt holds the edited files, the change and the recent context, each cut to a limit, then an
 * instruction chosen by the request's kind. Picking the backend is a separate step that can yield
 * null, so a caller has to check it before handing a reference to `infer`.
 */
#include "cmd_change_summary/model.hpp"

#include "zelk/text.hpp"

namespace zelk_shell::change_summary {
namespace {

std::string_view instruction(InferKind kind) {
  switch (kind) {
    case InferKind::file_summary: return "In one plain sentence, say what this change does.";
    case InferKind::before: return "In one plain sentence, say what this code did before the change.";
    case InferKind::what: return "In one plain sentence, say what this code does now.";
    case InferKind::why: return "In one plain sentence, say why this change was most likely made.";
    case InferKind::symbol_now: return "In one plain sentence, say what the piece named above does now.";
    case InferKind::symbol_before:
      return "In one plain sentence, say what the piece named above used to do before this change.";
    case InferKind::batch_now:
      return "Write one `name: sentence` line per piece listed above, saying what each does now.";
    case InferKind::batch_before:
      return "Write one `name: sentence` line per piece listed above, saying what each used to do.";
  }
  return "";
}

// Cuts back to a character start, so the result can be shorter than `max`: with a two-byte
// character at bytes 199 and 200, a limit of 200 keeps 199 bytes.
std::string_view cut_bytes(std::string_view text, std::size_t max) {
  if (text.size() <= max) return text;
  return text.substr(0, zelk::text::floor_char_boundary(text, max));
}

// The last `n` characters.
std::string_view last_chars(std::string_view text, std::size_t n) {
  // Start offsets let characters be counted, not bytes: `héllo` with 4 has starts 0, 1, 3, 4, 5,
  // so the cut at offset 1 gives `éllo`.
  std::vector<std::size_t> starts;
  for (std::size_t i = 0; i < text.size(); i = zelk::text::utf8_next(text, i)) starts.push_back(i);
  if (starts.size() <= n) return text;
  return text.substr(starts[starts.size() - n]);
}

}  // namespace

std::string InferContext::into_user_prompt() const {
  std::string files;
  for (const auto& f : edited_files) {
    if (!files.empty()) files += "\n";
    files += f;
  }
  if (files.empty()) files = "(unknown)";
  const bool batch = kind == InferKind::batch_now || kind == InferKind::batch_before;
  std::string out = "Files edited:\n";
  out += cut_bytes(files, 200);
  out += "\n\nDiff summary (first ~40 lines):\n";
  out += cut_bytes(change, batch ? 6000 : 1500);
  out += "\n\nRecent assistant message context (last 200 chars):\n";
  out += last_chars(recent, 200);
  out += "\n\n";
  // Stays last, because the symbol and batch instructions point to pieces named or listed above
  // them.
  out += instruction(kind);
  return out;
}

zelk::Result<std::string> infer(InferenceBackend& backend, const InferContext& context) {
  return backend.complete(context.into_user_prompt());
}

std::shared_ptr<InferenceBackend> select_backend_preferred(const std::shared_ptr<ModelChooser>& chooser) {
  if (!chooser || !chooser->choose) return nullptr;
  return chooser->choose();
}

}  // namespace zelk_shell::change_summary
