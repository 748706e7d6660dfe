#pragma once
// The files `why` remembers answers in, under the repository's `.zelk/cache/`
// (which `.zelk/.gitignore` leaves out): one JSON object holding one list,
// newest first. Private to the module.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "zelk/json.hpp"

namespace zelk::why::memo_file {

// `.zelk/cache/<name>` of the checkout at `workdir`.
std::filesystem::path path(const std::string& workdir, std::string_view name);

// The objects of the list under `key`, in order; a missing, foreign or
// damaged file (or one over a MiB) gives none, and so does anything in the
// list that is not an object.
std::vector<Json> read_list(const std::filesystem::path& file, std::string_view key);

// Replaces the file with `{key: list}`. A file that cannot be written is left
// as it was: what it would have remembered is found again the next time.
void write_list(const std::filesystem::path& file, std::string_view key, Json list);

}  // namespace zelk::why::memo_file
