#pragma once
// A small lexer that finds where the statements of a TOML document stand in its
// text, so that an edit can touch only the bytes it means to change. It relies
// on the document having been validated by a real parser first and only
// records what the edits here need: table headers, key/value pairs and the
// elements of an inline array.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelk::toml_layout {

struct Header {
  std::size_t line_start = 0;  // start of the line that holds the header
  std::size_t end = 0;         // just after the header's line (its newline included)
  std::vector<std::string> key;
  bool array = false;  // [[key]]
};

struct KeyValue {
  std::size_t start = 0;
  std::vector<std::string> key;
  std::size_t value_start = 0;
  std::size_t value_end = 0;
  int table = -1;  // index into Document::headers of the enclosing table, -1 for the root
};

struct Document {
  std::vector<Header> headers;
  std::vector<KeyValue> values;
};

struct Span {
  std::size_t start = 0;
  std::size_t end = 0;
};

struct InlineArray {
  std::size_t open = 0;   // the '['
  std::size_t close = 0;  // the ']'
  std::vector<Span> elements;
};

std::optional<Document> scan(std::string_view text);
// The elements of the inline array whose '[' is at `open`.
std::optional<InlineArray> scan_array(std::string_view text, std::size_t open);
// A TOML basic string holding `value`.
std::string basic_string(std::string_view value);

}  // namespace zelk::toml_layout
