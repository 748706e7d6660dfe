#pragma once
// The small model behind the change summaries, as these commands see it: a
// backend that answers one prompt, the request it is asked, and the choice
// of a backend. Until the intent watch supplies its detected backends the
// program registers no chooser and every choice is none, so the summaries
// answer from the cache and from texts made without a model.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "zelk/error.hpp"

namespace zelk_shell::change_summary {

enum class InferKind { file_summary, before, what, why, symbol_now, symbol_before, batch_now, batch_before };

struct InferContext {
  std::vector<std::string> edited_files;
  std::string change;
  std::string recent;
  InferKind kind = InferKind::file_summary;
  // "Files edited:", the files, the change text (1,500 bytes; 6,000 for the
  // batch kinds), the last 200 characters of the recent context and the
  // kind's instruction.
  std::string into_user_prompt() const;
};

class InferenceBackend {
 public:
  virtual ~InferenceBackend() = default;
  // The answer to one prompt; an error when the request fails.
  virtual zelk::Result<std::string> complete(const std::string& prompt) = 0;
};

zelk::Result<std::string> infer(InferenceBackend& backend, const InferContext& context);

// The program's state object that picks the backend for each model task.
struct ModelChooser {
  std::function<std::shared_ptr<InferenceBackend>()> choose;
};
// The chooser's backend, or none without a chooser or when it finds none.
std::shared_ptr<InferenceBackend> select_backend_preferred(const std::shared_ptr<ModelChooser>& chooser);

}  // namespace zelk_shell::change_summary
