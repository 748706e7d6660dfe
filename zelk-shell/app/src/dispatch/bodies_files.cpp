/*
 * Reads one named argument of a call as a list, passing each element through the text reader.
 */
#include "dispatch/bodies_files.hpp"

namespace zelk_shell::dispatch::bodies {

Arg<std::vector<std::string>> text_list(const Call& call, std::string_view key) {
  return Args(call).read(key, [](const zelk::json::Node& n) { return zelk::json::as_list(n, zelk::json::as_text); });
}

}  // namespace zelk_shell::dispatch::bodies
