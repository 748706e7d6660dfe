/*
 * Lists record files without throwing on file system errors, and probes whether a process id is in
 * use without disturbing the process.
 */
#include "session/record_files/record_files.hpp"

#include <signal.h>

#include <cerrno>
#include <limits>
#include <system_error>

#include "session/record_files/process_alive.hpp"

namespace zelk::record_files {

std::vector<stdfs::path> json_files(const stdfs::path& dir) {
  std::vector<stdfs::path> out;
  std::error_code ec;
  stdfs::directory_iterator it(dir, ec), end;
  for (; !ec && it != end; it.increment(ec))
    if (it->path().extension() == ".json") out.push_back(it->path());
  return out;
}

bool process_alive(std::uint32_t pid) {
  // kill reads 0 and negative ids as process groups, so 0 and values too large for pid_t are
  // turned away first.
  if (pid == 0 || pid > static_cast<std::uint32_t>(std::numeric_limits<pid_t>::max())) return false;
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

}  // namespace zelk::record_files
