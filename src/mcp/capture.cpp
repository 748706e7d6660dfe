#include "mcp/capture.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "zelk/json.hpp"

namespace zelk::mcp {

namespace {

void flush_stdout() {
  std::cout.flush();
  (void)std::fflush(stdout);
}

// An anonymous file in `dir`: O_TMPFILE where the file system has it, else a
// named one removed at once.
int anonymous_file(const std::filesystem::path& dir) {
  int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return -1;
  std::string name = (dir / "zelk-capture-XXXXXX").string();
  fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd >= 0) ::unlink(name.c_str());
  return fd;
}

int dup2_retry(int from, int to) {
  int rc;
  do rc = ::dup2(from, to);
  while (rc < 0 && errno == EINTR);
  return rc;
}

std::string read_all(int fd) {
  std::string out;
  if (::lseek(fd, 0, SEEK_SET) < 0) return out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

}  // namespace

std::filesystem::path temp_dir(const McpContext& context) {
  if (auto dir = context.var_nonblank("TMPDIR")) return *dir;
  return "/tmp";
}

std::string capture_stdout_text(const std::filesystem::path& dir, void (*run)(void*), void* state) {
  flush_stdout();
  const int file = anonymous_file(dir);
  if (file < 0) {
    run(state);
    return {};
  }
  const int saved = ::fcntl(1, F_DUPFD_CLOEXEC, 3);
  if (saved < 0) {
    run(state);
    ::close(file);
    return {};
  }
  (void)dup2_retry(file, 1);
  run(state);
  flush_stdout();
  // Should the switch back fail, descriptor 1 keeps pointing at the file,
  // which only ever holds in-process printing: the replies never used it.
  (void)dup2_retry(saved, 1);
  ::close(saved);
  std::string text = read_all(file);
  ::close(file);
  if (!json::is_valid_utf8(text)) return {};
  return text;
}

}  // namespace zelk::mcp
