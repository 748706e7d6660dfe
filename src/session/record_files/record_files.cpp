#include "session/record_files/record_files.hpp"

#include <system_error>

namespace zelk::record_files {

std::vector<stdfs::path> json_files(const stdfs::path& dir) {
  std::vector<stdfs::path> out;
  std::error_code ec;
  stdfs::directory_iterator it(dir, ec), end;
  for (; !ec && it != end; it.increment(ec))
    if (it->path().extension() == ".json") out.push_back(it->path());
  return out;
}

}  // namespace zelk::record_files
