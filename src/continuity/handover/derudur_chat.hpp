#pragma once
// The whole chat of a desktop derudur session: the older turns the desktop
// application moved to `<id>.chat.jsonl` beside the session file, then the
// newer ones still in the session document. Neither file is changed.

#include <filesystem>
#include <ostream>
#include <string_view>
#include <vector>

#include "zelk/error.hpp"

namespace zelk::handover {

// The turns oldest first, each an opaque JSON value. Never fails: an
// unreadable archive, or an unreadable line in it, is a warning on `err`
// and leaves that part out.
std::vector<Json> transcript(const std::filesystem::path& sessions_dir, std::string_view session_id,
                             const Json& document, std::ostream& err);

}  // namespace zelk::handover
