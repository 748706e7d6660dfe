#include "zelk_intent_log/log_file.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "zelk/fs.hpp"
#include "zelk/json.hpp"
#include "zelk/repo.hpp"

namespace zelk_intent_log {

namespace stdfs = std::filesystem;
namespace fs = zelk::fs;
using Fd = fs::UniqueFd;

namespace {
// The log opened for reading: a regular file only, reached through no link
// from `.zelk` down (a cloned `.zelk` may itself be a link).
Fd open_log_for_reading(const stdfs::path& path) {
  auto fd = fs::open_for_reading(path);
  return fd ? std::move(*fd) : Fd();
}
}  // namespace

stdfs::path log_path(const stdfs::path& root) { return zelk::repo::Layout(root).intent_log(); }

zelk::Result<void> append(const stdfs::path& root, const zelk::Json& row) {
  // The log travels with the repository, so platform/fs follows no symbolic link
  // inside `.zelk`; a rewrite that renamed a new log over it while we waited gets
  // the row, and a row torn by a crash before it stays a broken line of its own.
  fs::AppendOptions options;
  options.mode = 0666;
  return fs::append_line(log_path(root), zelk::json::dump(row), options);
}

bool for_each_lines(const stdfs::path& log_file,
                    const std::function<void(std::string_view, std::uint64_t)>& on_lines) {
  Fd fd = open_log_for_reading(log_file);
  if (fd.get() < 0) return false;
  constexpr std::size_t kChunk = 1 << 20;
  // Left uninitialised: the reads fill it, and a short log touches only the
  // pages its bytes land in (zeroing a mebibyte cost more than reading a
  // thousand rows).
  std::unique_ptr<char[]> buf;
  std::size_t capacity = 0;
  std::size_t filled = 0;      // bytes of buf in use; buf[0, filled) starts at a line's start
  std::uint64_t offset = 0;    // of buf[0] in the file
  bool skipping = false;       // inside a line longer than kMaxLineBytes, dropped whole
  // While a line is dropped, a hole of a sparse file (zeros, so no line
  // feed) is passed over instead of read: false when no data follows.
  auto pass_hole = [&]() {
    const off_t at = ::lseek(fd.get(), static_cast<off_t>(offset), SEEK_DATA);
    if (at < 0) return errno != ENXIO;
    offset = static_cast<std::uint64_t>(at);
    return true;
  };
  for (;;) {
    if (capacity < filled + kChunk) {
      // Grows only while one line is longer than what was read so far.
      const std::size_t want = std::max(filled + kChunk, capacity * 2);
      auto bigger = std::make_unique_for_overwrite<char[]>(want);
      if (filled > 0) std::memcpy(bigger.get(), buf.get(), filled);
      buf = std::move(bigger);
      capacity = want;
    }
    const ssize_t n = ::read(fd.get(), buf.get() + filled, kChunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) break;
    const std::size_t fresh = filled;  // buf[0, fresh) holds no newline
    filled += static_cast<std::size_t>(n);
    std::string_view data(buf.get(), filled);
    if (skipping) {
      const std::size_t nl = data.find('\n', fresh);
      if (nl == std::string_view::npos) {
        offset += filled;
        filled = 0;
        if (!pass_hole()) break;
        continue;
      }
      skipping = false;
      std::memmove(buf.get(), buf.get() + nl + 1, filled - nl - 1);
      offset += nl + 1;
      filled -= nl + 1;
      data = std::string_view(buf.get(), filled);
    }
    const std::size_t last_nl = data.rfind('\n');
    if (last_nl == std::string_view::npos) {
      // One line longer than what was read. A line past the cap is no row
      // anyone wrote; it is dropped rather than held (a log that is a huge
      // file without line feeds must not fill the memory).
      if (filled > kMaxLineBytes) {
        skipping = true;
        offset += filled;
        filled = 0;
        if (!pass_hole()) break;
      }
      continue;
    }
    const std::size_t whole = last_nl + 1;
    on_lines(data.substr(0, whole), offset);
    // Keep the unfinished line at the front of the buffer.
    std::memmove(buf.get(), buf.get() + whole, filled - whole);
    filled -= whole;
    offset += whole;
  }
  if (filled > 0 && !skipping) on_lines(std::string_view(buf.get(), filled), offset);
  return true;
}

bool for_each_line(const stdfs::path& log_file, const std::function<void(std::string_view)>& on_line) {
  return for_each_lines(log_file, [&](std::string_view text, std::uint64_t) {
    while (!text.empty()) {
      const std::size_t nl = text.find('\n');
      if (nl == std::string_view::npos) {
        on_line(text);
        break;
      }
      on_line(text.substr(0, nl));
      text.remove_prefix(nl + 1);
    }
  });
}

zelk::Result<bool> rewrite_log(const stdfs::path& log_file, const LineTransform& transform) {
  return fs::rewrite_lines(log_file, transform);
}

}  // namespace zelk_intent_log
