#pragma once
// Runs code written for the command line inside the server with what it
// prints to descriptor 1 kept in an anonymous temporary file and handed back.
// In `zelk mcp` descriptor 1 already points at standard error and the replies
// go out on a private descriptor, so a capture that cannot be set up only
// costs the text, never a stray line in the reply stream.

#include <filesystem>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "mcp/server.hpp"

namespace zelk::mcp {

// The folder the temporary files go to: TMPDIR of the context, else /tmp.
std::filesystem::path temp_dir(const McpContext& context);

// Runs `body` with descriptor 1 pointed at an anonymous file in `dir` and
// returns what was written there (by the body, by stdio and iostreams, and by
// children that inherited it). When the file or the saved descriptor cannot
// be made the body runs as it is and the text is empty; bytes that are not
// UTF-8 give the empty text too. Descriptor 1 belongs to the process: the
// server runs one call at a time, so nothing else writes meanwhile.
std::string capture_stdout_text(const std::filesystem::path& dir, void (*run)(void*), void* state);

// The body's own result (when it has one) and the captured text.
template <class Body>
auto capture_stdout(const std::filesystem::path& dir, Body&& body) {
  using R = std::invoke_result_t<Body&>;
  if constexpr (std::is_void_v<R>) {
    std::string text = capture_stdout_text(dir, [](void* b) { (*static_cast<std::remove_reference_t<Body>*>(b))(); },
                                           static_cast<void*>(&body));
    return text;
  } else {
    struct State {
      std::remove_reference_t<Body>* body;
      std::optional<R> result;
    } state{&body, std::nullopt};
    std::string text = capture_stdout_text(
        dir, [](void* s) { auto* st = static_cast<State*>(s); st->result.emplace((*st->body)()); }, &state);
    return std::pair<R, std::string>(std::move(*state.result), std::move(text));
  }
}

}  // namespace zelk::mcp
