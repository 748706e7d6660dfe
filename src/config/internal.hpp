#pragma once
// Shared by the record code and the file code of the configuration.

#include <string>

#include "zelk/error.hpp"

namespace zelk::config {

namespace detail {
// The file text of a document whose top-level members were already laid out.
Result<std::string> render(const Json& document);
}  // namespace detail

}  // namespace zelk::config
