#pragma once
// Reads of repository files that cannot hang or grow without bound whatever
// a cloned repository holds: the last component is never followed as a link,
// only a regular file is read (a FIFO or device is refused without blocking),
// and a file larger than the cap is refused.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include "zelk/error.hpp"

namespace zelk::path_judge {

// The file's bytes; none when it does not exist; an error for a link, a
// directory, a FIFO, a device, a file over `cap` bytes or a failed read.
Result<std::optional<std::string>> read_bounded(const std::filesystem::path& path, std::size_t cap);

}  // namespace zelk::path_judge
