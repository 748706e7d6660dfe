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

// Removes one file under the `.zelk` link rule of platform/fs: from the first
// `.zelk` component down no directory link is followed, and a link at the
// file's name is removed itself. A file already gone (or a missing directory
// on its way) is no error; a directory at the name is.
zelk::Result<void> remove_file(const std::filesystem::path& path);

zelk::Error io_error(std::string message);
zelk::Error io_error(const std::error_code& ec);
zelk::Error invalid_input(std::string message);
zelk::Error invalid_data(std::string message);

// An optional text as its JSON value, null when absent.
zelk::Json opt_text(const std::optional<std::string>& value);

}  // namespace zelk_loop::detail
