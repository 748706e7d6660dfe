#pragma once
// Small functions shared by the loop library's sources.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "zelk/error.hpp"
#include "zelk/json.hpp"

namespace zelk_loop::detail {

zelk::Error io_error(std::string message);
zelk::Error io_error(const std::error_code& ec);
zelk::Error invalid_input(std::string message);
zelk::Error invalid_data(std::string message);

// An optional text as its JSON value, null when absent.
zelk::Json opt_text(const std::optional<std::string>& value);

}  // namespace zelk_loop::detail
