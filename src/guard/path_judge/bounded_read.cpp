#include "guard/path_judge/bounded_read.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "zelk/fs.hpp"

namespace zelk::path_judge {

Result<std::optional<std::string>> read_bounded(const std::filesystem::path& path, std::size_t cap) {
  // A link at the name itself is refused wherever the file lies, and under a `.zelk` no link is
  // followed at all (the file layer's rule), so a link planted in the repository cannot point the
  // read at a device or a file elsewhere; a FIFO is refused without waiting for a writer.
  std::error_code ec;
  if (std::filesystem::is_symlink(path, ec)) return fail(path.string() + " is a link");
  auto opened = fs::open_for_reading(path);
  if (!opened) {
    const Reason why = opened.error().reason;
    if (why == Reason::not_found) return std::optional<std::string>{};
    if (why == Reason::link) return fail(path.string() + " is a link");
    if (why == Reason::not_regular) return fail(path.string() + " is not a regular file");
    return fail(opened.error().message);
  }
  const int fd = opened->get();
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
