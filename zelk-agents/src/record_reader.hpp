#pragma once
// Reading records from parsed JSON or TOML values: an object of named members
// (unknown members skipped, a known member given twice refused, the first
// missing required member named) or an array of the values in field order.

#include <functional>
#include <span>
#include <string_view>

#include "zelk/json.hpp"

namespace zelk_agents::records {

struct Field {
  std::string_view name;
  bool required = false;
};

struct Shape {
  std::string_view name;  // the record's type name, used in length errors
  std::span<const Field> fields;
  // TOML reads positional values after the last field as ignored; JSON refuses them.
  bool ignore_extra_values = false;
};

using FieldReader = std::function<zelk::Result<void>(std::size_t index, const zelk::json::Node& value)>;

zelk::Result<void> read_record(const zelk::json::Node& node, const Shape& shape, const FieldReader& read);

// A list of texts; null and other values refused.
zelk::Result<std::vector<std::string>> text_list(const zelk::json::Node& node);
// A map of text to text; a key given twice keeps the later value.
zelk::Result<std::map<std::string, std::string>> text_map(const zelk::json::Node& node);

}  // namespace zelk_agents::records
