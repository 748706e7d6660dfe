#pragma once
// Tells the intent rows that carry a person's own words (a typed prompt, a
// stated intent) from those that machines write: hook summaries of shell
// commands and edits, tool reports, and the preambles coding agents insert
// into a conversation.

#include <optional>
#include <string_view>

namespace zelk_intent_grammar {

// Yes when the text reads as written by a person; no when it is empty (after
// trimming white space) or matches a known machine form. `file` is the file
// the row names, if any. Pure.
bool is_written_by_a_person(std::string_view text, std::optional<std::string_view> file = std::nullopt);

}  // namespace zelk_intent_grammar
