#pragma once
// The forms of a finished dispatch report: JSON, coloured terminal lines and
// a markdown document, with the small formatting functions they share.
// Rendering only reads the report.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "worklog/dispatch_report/dispatch_report.hpp"
#include "zelk/error.hpp"

namespace zelk::dispatch_report::render {

// The text with its runs of white space made single spaces (ends trimmed);
// past `limit` characters, cut back to the last word that ends within the
// limit (a single word is cut at the limit) and followed by "…".
std::string shorten(std::string_view text, std::size_t limit);

// "{since} → {until} ({window})", the dates in UTC as YYYY-MM-DD.
std::string window_line(const Dispatch& dispatch);

// The change's symbols on one line: "+name" for the added, "~name" for the
// changed, "−name" for the removed, six of each at most (" +{} more" after),
// the groups apart by two spaces; nothing when it touched no symbol.
std::optional<std::string> symbol_line(const Change& change);

Json change_json(const Change& change);
Json to_json(const Dispatch& dispatch);

// The terminal lines, each ending with a line feed; styled when `colour`.
std::string terminal(const Dispatch& dispatch, bool colour);

// The shareable markdown document.
std::string markdown(const Dispatch& dispatch);

}  // namespace zelk::dispatch_report::render
