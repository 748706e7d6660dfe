#include "guard/path_judge/bounded_read.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zelk::path_judge {

Result<std::optional<std::string>> read_bounded(const std::filesystem::path& path, std::size_t cap) {
  // Non-blocking, so that opening a FIFO returns at once instead of waiting
  // for a writer; not following a link, so that a link planted in the
  // repository cannot point the read at a device or a file elsewhere.
  int fd = -1;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    const int err = errno;
    if (err == ENOENT) return std::optional<std::string>{};
    if (err == ELOOP) return fail(path.string() + " is a link");
    return fail(path.string() + ": " + std::strerror(err));
  }
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(path.string() + ": " + std::strerror(errno));
  if (!S_ISREG(st.st_mode)) return fail(path.string() + " is not a regular file");
  if (static_cast<std::uint64_t>(st.st_size) > cap) {
    return fail(path.string() + " is larger than " + std::to_string(cap) + " bytes");
  }
  std::string out;
  out.resize(static_cast<std::size_t>(st.st_size));
  std::size_t got = 0;
  while (true) {
    if (got == out.size()) {
      // The file may have grown since fstat; read on up to the cap.
      if (out.size() > cap) return fail(path.string() + " is larger than " + std::to_string(cap) + " bytes");
      out.resize(std::min(cap + 1, out.size() + 65536));
      if (got == out.size()) break;
    }
    ssize_t n = ::read(fd, out.data() + got, out.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(path.string() + ": " + std::strerror(errno));
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got > cap) return fail(path.string() + " is larger than " + std::to_string(cap) + " bytes");
  out.resize(got);
  return std::optional<std::string>(std::move(out));
}

}  // namespace zelk::path_judge
