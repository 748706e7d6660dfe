#include "intent/intent_log/tail.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include "zelk/fs.hpp"

namespace zelk::intent_log {

namespace {

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

Result<void> walk_lines_backwards(const std::filesystem::path& log_file, const TailOptions& options,
                                  const std::function<bool(std::string_view line)>& on_line) {
  // A regular file only, reached through no link from `.zelk` down.
  auto opened = fs::open_for_reading(log_file);
  if (!opened) {
    const Reason reason = opened.error().reason;
    if (reason == Reason::not_found) return {};
    if (reason == Reason::link) return fail(log_file.string() + " is a link, which is not followed");
    if (reason == Reason::not_regular) return fail(log_file.string() + " is not a regular file");
    return fail("cannot open " + log_file.string() + ": " + opened.error().message);
  }
  Fd f;
  f.fd = opened->release();
  struct stat st {};
  if (::fstat(f.fd, &st) != 0) return fail("cannot inspect " + log_file.string() + ": " + std::strerror(errno));

  const std::size_t block = std::max<std::size_t>(options.block_bytes, 1);
  std::uint64_t pos = static_cast<std::uint64_t>(st.st_size);
  std::uint64_t scanned = 0;
  std::string carry;       // the start of a line whose end was read already
  bool overlong = false;   // the line being walked is skipped
  bool stop = false;

  // One complete line: true when the walk should stop before it.
  auto take = [&](std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return on_line(line);
  };

  std::string buf;
  std::string joined;  // a line that spans blocks, put together
  while (pos > 0 && !stop && scanned < options.max_bytes) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(block, pos));
    pos -= n;
    buf.resize(n);
    std::size_t got = 0;
    while (got < n) {
      ssize_t r = ::pread(f.fd, buf.data() + got, n - got, static_cast<off_t>(pos + got));
      if (r < 0) {
        if (errno == EINTR) continue;
        return fail("cannot read " + log_file.string() + ": " + std::strerror(errno));
      }
      if (r == 0) break;  // the file shrank: what is missing reads as nothing
      got += static_cast<std::size_t>(r);
    }
    buf.resize(got);
    scanned += n;

    // Walk the block's lines from its end: each line feed closes the line
    // after it (with the carried bytes of later blocks).
    std::size_t end = buf.size();
    while (!stop) {
      const void* found = end == 0 ? nullptr : ::memrchr(buf.data(), '\n', end);
      const std::size_t nl =
          found ? static_cast<std::size_t>(static_cast<const char*>(found) - buf.data()) : std::string::npos;
      if (nl == std::string::npos) {
        // The line runs on into the previous block.
        if (!overlong) {
          carry.insert(0, buf, 0, end);
          if (carry.size() > options.max_line_bytes) {
            overlong = true;
            carry.clear();
          }
        }
        break;
      }
      if (overlong) {
        overlong = false;
        carry.clear();
      } else {
        std::string_view line(buf.data() + nl + 1, end - nl - 1);
        if (!carry.empty()) {
          joined.assign(line);
          joined += carry;
          carry.clear();
          line = joined;
        }
        if (line.size() <= options.max_line_bytes) stop = take(line);
      }
      end = nl;
    }
  }
  if (!stop && pos == 0 && !overlong && !carry.empty()) take(carry);  // the first line of the file
  return {};
}

Result<std::vector<IntentRow>> read_rows_since(const std::filesystem::path& log_file, std::uint64_t since,
                                               const TailOptions& options) {
  std::vector<IntentRow> newest_first;
  const std::uint64_t oldest = since > options.slack_seconds ? since - options.slack_seconds : 0;
  auto walked = walk_lines_backwards(log_file, options, [&](std::string_view line) {
    auto row = parse_intent_line(line);
    if (!row) return false;
    if (row->timestamp != 0 && row->timestamp < oldest) return true;
    newest_first.push_back(std::move(*row));
    return false;
  });
  if (!walked) return std::unexpected(walked.error());
  std::reverse(newest_first.begin(), newest_first.end());
  return newest_first;
}

}  // namespace zelk::intent_log
