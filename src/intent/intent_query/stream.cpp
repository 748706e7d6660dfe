#include "intent/intent_query/stream.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <exception>
#include <system_error>
#include <thread>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "intent/intent_log/intent_log.hpp"
#include "zelk/fs.hpp"
#include "zelk/thread_apart.hpp"

namespace zelk::intent_query {

namespace {

// The first place at or after `from` where `needle` (not empty) starts in
// `hay`, or npos. Each line is searched once or twice for a short needle, so
// the search needs no set-up. Two bytes of the needle are looked for: its
// second and last but one when it is a quoted value (a quote is common in a
// line, the letters inside less so), else its first and last. memchr finds
// the places of the first of them, which is quickest while that byte is rare
// in the line; after a few places that were not the needle the two bytes are
// looked for together, sixteen places at a time where the processor can.
// Only the places holding both are compared whole. `tries` is how many
// places memchr may find first: none for a needle whose bytes are common.
std::size_t find_from(std::string_view hay, std::string_view needle, std::size_t from, int tries = 4) {
  constexpr std::size_t none = std::string_view::npos;
  const std::size_t n = needle.size();
  if (from > hay.size() || n > hay.size() - from) return none;
  if (n == 1) {
    const void* hit = std::memchr(hay.data() + from, needle[0], hay.size() - from);
    return hit == nullptr ? none : static_cast<std::size_t>(static_cast<const char*>(hit) - hay.data());
  }
  std::size_t k1 = 0, k2 = n - 1;
  if (n >= 4 && needle[0] == '"' && needle[n - 1] == '"') {
    k1 = 1;
    k2 = n - 2;
  }
  const char* const data = hay.data();
  const std::size_t last = hay.size() - n;  // the last place the needle can start
  std::size_t at = from;
  for (int misses = 0; misses < tries; ++misses) {
    const void* hit = std::memchr(data + at + k1, needle[k1], last - at + 1);
    if (hit == nullptr) return none;
    at = static_cast<std::size_t>(static_cast<const char*>(hit) - data) - k1;
    if (data[at + k2] == needle[k2] && std::memcmp(data + at, needle.data(), n) == 0) return at;
    if (++at > last) return none;
  }
#if defined(__SSE2__)
  const __m128i first = _mm_set1_epi8(needle[k1]), second = _mm_set1_epi8(needle[k2]);
  for (; at + 15 <= last; at += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at + k1));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at + k2));
    auto mask = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(b, second))));
    for (; mask != 0; mask &= mask - 1) {
      const std::size_t p = at + static_cast<std::size_t>(__builtin_ctz(mask));
      if (std::memcmp(data + p, needle.data(), n) == 0) return p;
    }
  }
#endif
  for (; at <= last; ++at) {
    if (data[at + k1] == needle[k1] && data[at + k2] == needle[k2] && std::memcmp(data + at, needle.data(), n) == 0)
      return at;
  }
  return none;
}

// Whether `needle` occurs in `hay`.
bool found(std::string_view hay, std::string_view needle) {
  return needle.empty() || find_from(hay, needle, 0) != std::string_view::npos;
}

bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }
bool is_lower(char c) { return c >= 'a' && c <= 'z'; }
char fold(char c) { return is_upper(c) ? static_cast<char>(c + ('a' - 'A')) : c; }

// Whether `lowered` (not empty) occurs in `hay` lower-cased in its ASCII
// letters, without making that copy of `hay`: a byte of the hay folds to a
// lower-case letter L exactly when it is L or L's capital, that is when it
// reads as L with the bit 0x20 set, and to any other byte only when it is
// that byte. Two bytes of the needle, its first and last, are looked for
// together sixteen places at a time where the processor can; the places
// holding both are compared whole. A needle holding a capital is in no
// folded text.
bool found_folded(std::string_view hay, std::string_view lowered) {
  const std::size_t n = lowered.size();
  if (n == 0) return true;
  if (std::any_of(lowered.begin(), lowered.end(), is_upper)) return false;
  if (n > hay.size()) return false;
  const char* const data = hay.data();
  const std::size_t last = hay.size() - n;  // the last place the needle can start
  auto same = [&](std::size_t p) {
    for (std::size_t i = 0; i < n; ++i)
      if (fold(data[p + i]) != lowered[i]) return false;
    return true;
  };
  const std::size_t k2 = n - 1;
  std::size_t at = 0;
#if defined(__SSE2__)
  const auto bit = [](char c) { return _mm_set1_epi8(is_lower(c) ? 0x20 : 0); };
  const __m128i first = _mm_set1_epi8(lowered[0]), second = _mm_set1_epi8(lowered[k2]);
  const __m128i first_bit = bit(lowered[0]), second_bit = bit(lowered[k2]);
  for (; at + 15 <= last; at += 16) {
    const __m128i a = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at)), first_bit);
    const __m128i b = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at + k2)), second_bit);
    auto mask = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(b, second))));
    for (; mask != 0; mask &= mask - 1)
      if (same(at + static_cast<std::size_t>(__builtin_ctz(mask)))) return true;
  }
#endif
  for (; at <= last; ++at)
    if (fold(data[at]) == lowered[0] && same(at)) return true;
  return false;
}

// Text that an escape other than \u may have written differently.
bool escapable(std::string_view text) {
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\' || u < 0x20 || u == 0x7f) return true;
  }
  return false;
}

bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

RawLine::RawLine(std::string_view line) : line_(line) {
  if (std::memchr(line.data(), '\\', line.size()) != nullptr) {
    u_escape_ = found(line, "\\u");
    slash_escape_ = found(line, "\\/");
  }
}

std::string_view RawLine::searched(bool unslash, bool folded) const {
  if (!unslash && !folded) return line_;
  const int form = unslash && folded ? 2 : folded ? 1 : 0;
  std::string& out = forms_[form];
  if (made_[form]) return out;
  made_[form] = true;
  out.resize(line_.size());
  std::size_t n = 0;
  if (!unslash) {
    // A loop the compiler turns into vector code: most lines take this path.
    const auto* src = reinterpret_cast<const unsigned char*>(line_.data());
    auto* dst = reinterpret_cast<unsigned char*>(out.data());
    const std::size_t size = line_.size();
    for (std::size_t i = 0; i < size; ++i) {
      const unsigned char c = src[i];
      dst[i] = static_cast<unsigned char>(c | (static_cast<unsigned char>(c - 'A') < 26 ? 0x20 : 0));
    }
    return out;
  }
  for (std::size_t i = 0; i < line_.size(); ++i) {
    char c = line_[i];
    if (c == '\\' && i + 1 < line_.size()) {
      // "\/" is a slash; any other escape keeps its two bytes, so that the
      // backslash of "\\" does not pair with a slash after it.
      if (line_[i + 1] == '/') {
        out[n++] = '/';
      } else {
        out[n++] = c;
        out[n++] = line_[i + 1];
      }
      ++i;
      continue;
    }
    if (folded && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    out[n++] = c;
  }
  out.resize(n);
  return out;
}

bool RawLine::may_find(std::string_view needle, bool quoted, bool folded) const {
  if (u_escape_ || escapable(needle)) return true;
  const bool unslash = slash_escape_ && needle.find('/') != std::string_view::npos;
  // Folded without "\/" to read: the line's own bytes, folded as they are compared.
  if (folded && !unslash && !quoted) return found_folded(line_, needle);
  const std::string_view hay = searched(unslash, folded);
  if (!quoted) return found(hay, needle);
  thread_local std::string wanted;
  wanted.assign(1, '"').append(needle).push_back('"');
  return found(hay, wanted);
}

bool RawLine::may_hold_value(std::string_view value) const { return may_find(value, true, false); }

bool RawLine::may_contain(std::string_view text) const { return may_find(text, false, false); }

bool RawLine::may_contain_folded(std::string_view lowered) const { return may_find(lowered, false, true); }

bool RawLine::may_contain_unicode_folded(std::string_view lowered) const {
  if (beyond_ascii_ < 0) {
    unsigned char any = 0;
    for (char c : line_) any |= static_cast<unsigned char>(c);
    beyond_ascii_ = (any & 0x80) != 0;
  }
  return beyond_ascii_ != 0 || may_find(lowered, false, true);
}

// The timestamp a row takes is its top-level "timestamp" member when that is
// an unsigned integer, else 0. A line without a \u escape writes that key as
// `"timestamp"`; when the key stands once, followed by a colon and digits D,
// the row's timestamp is D (the member is the row's own) or 0 (it belongs to
// a nested object, or the quotes around it are part of other strings). A key
// that stands twice, or digits that run into a fraction, an exponent or past
// 64 bits, leave the timestamp unknown.
void RawLine::read_stamp() const {
  stamp_read_ = true;
  constexpr std::string_view key = "\"timestamp\"";
  std::size_t keys = 0;
  // Each place of the key is looked at once: a key is one that a colon
  // follows, after white space.
  for (std::size_t from = 0;;) {
    const std::size_t hit = find_from(line_, key, from, 0);  // "t" is in most keys
    if (hit == std::string_view::npos) break;
    from = hit + 1;
    std::size_t i = hit + key.size();
    while (i < line_.size() && is_ws(line_[i])) ++i;
    if (i >= line_.size() || line_[i] != ':') continue;
    if (++keys > 1) {
      stamp_ = Stamp::unknown;
      return;
    }
    ++i;
    while (i < line_.size() && is_ws(line_[i])) ++i;
    if (i >= line_.size() || line_[i] < '0' || line_[i] > '9') {
      stamp_ = Stamp::one;  // not an unsigned integer: the row's timestamp is 0
      stamp_value_ = 0;
      continue;
    }
    std::uint64_t n = 0;
    const std::size_t start = i;
    for (; i < line_.size() && line_[i] >= '0' && line_[i] <= '9'; ++i) {
      const auto d = static_cast<std::uint64_t>(line_[i] - '0');
      if (n > (std::numeric_limits<std::uint64_t>::max() - d) / 10) {
        stamp_ = Stamp::unknown;
        return;
      }
      n = n * 10 + d;
    }
    if ((line_[start] == '0' && i - start > 1) ||
        (i < line_.size() && (line_[i] == '.' || line_[i] == 'e' || line_[i] == 'E'))) {
      stamp_ = Stamp::unknown;
      return;
    }
    stamp_ = Stamp::one;
    stamp_value_ = n;
  }
}

bool RawLine::may_be_stamped_within(std::uint64_t lo, std::uint64_t hi) const {
  if (lo == 0 || u_escape_) return true;  // 0 is always possible
  if (!stamp_read_) read_stamp();
  switch (stamp_) {
    case Stamp::none:
      return false;  // the row's timestamp is 0
    case Stamp::one:
      return lo <= stamp_value_ && stamp_value_ <= hi;
    case Stamp::unknown:
      break;
  }
  return true;
}

std::uint64_t RawLine::latest_possible_stamp() const {
  if (u_escape_) return std::numeric_limits<std::uint64_t>::max();
  if (!stamp_read_) read_stamp();
  switch (stamp_) {
    case Stamp::none:
      return 0;
    case Stamp::one:
      return stamp_value_;
    case Stamp::unknown:
      break;
  }
  return std::numeric_limits<std::uint64_t>::max();
}

bool contains_folded(std::string_view text, std::string_view lowered) { return found_folded(text, lowered); }

bool for_each_line_at(const std::filesystem::path& log_file,
                      const std::function<void(std::string_view line, std::uint64_t offset)>& on_line) {
  return intent_log::for_each_lines(log_file, [&](std::string_view text, std::uint64_t offset) {
    std::uint64_t at = offset;
    while (!text.empty()) {
      const std::size_t nl = text.find('\n');
      if (nl == std::string_view::npos) {
        on_line(text, at);
        break;
      }
      on_line(text.substr(0, nl), at);
      text.remove_prefix(nl + 1);
      at += nl + 1;
    }
  });
}

namespace {

using LineBack = std::function<bool(std::string_view line, std::uint64_t offset)>;

// The backward walk over the lines of the file's bytes [begin, end): begin
// is where a line starts and end is the file's size or just after a newline.
BackwardWalk walk_back(int fd, std::uint64_t begin, std::uint64_t end_at, const LineBack& on_line) {
  constexpr std::size_t kBlock = 256 * 1024;
  std::uint64_t pos = end_at;  // buf holds the file's bytes from pos
  std::string buf, next;
  std::size_t end = 0;  // buf[0, end) is not given yet
  bool first_block = true;
  while (pos > begin) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kBlock, pos - begin));
    // The new block, then what is left of the block after it.
    next.resize(n + end);
    std::size_t got = 0;
    while (got < n) {
      const ssize_t r = ::pread(fd, next.data() + got, n - got, static_cast<off_t>(pos - n + got));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) return BackwardWalk::failed;
      got += static_cast<std::size_t>(r);
    }
    std::memcpy(next.data() + n, buf.data(), end);
    buf.swap(next);
    end += n;
    pos -= n;
    if (first_block) {
      first_block = false;
      // A final newline ends the last line; there is no line after it.
      if (buf[end - 1] == '\n') --end;
    }
    // The lines that lie whole in buf: those after a newline in it.
    for (;;) {
      const void* nl = end == 0 ? nullptr : ::memrchr(buf.data(), '\n', end);
      if (nl == nullptr) break;
      const std::size_t at = static_cast<std::size_t>(static_cast<const char*>(nl) - buf.data());
      if (end - at - 1 >= intent_log::kMaxLineBytes) return BackwardWalk::overlong;
      if (!on_line(std::string_view(buf.data() + at + 1, end - at - 1), pos + at + 1)) return BackwardWalk::done;
      end = at;
    }
    if (end >= intent_log::kMaxLineBytes) return BackwardWalk::overlong;
  }
  // The first line of the range.
  if (!first_block) on_line(std::string_view(buf.data(), end), begin);
  return BackwardWalk::done;
}

}  // namespace

BackwardWalk for_each_line_backward(const std::filesystem::path& log_file, const LineBack& on_line) {
  auto opened = fs::open_for_reading(log_file);
  if (!opened) return BackwardWalk::failed;
  const fs::UniqueFd fd = std::move(*opened);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return BackwardWalk::failed;
  return walk_back(fd.get(), 0, static_cast<std::uint64_t>(st.st_size), on_line);
}

namespace {

// A log smaller than this many bytes a part is read in fewer parts: starting
// a thread and finding a part's first line cost more than the part saves.
constexpr std::uint64_t kMinPartBytes = std::uint64_t{8} << 20;
// The most parts: past a few, more threads gain little on a log that the
// page cache holds, and take cores other processes wait for.
constexpr std::size_t kMaxParts = 8;

enum class PartRead { done, overlong, failed, stopped };

using PartLine = std::function<void(std::size_t part, std::string_view line, std::uint64_t offset)>;

// Where the first line that starts at or after `at` starts in a file of
// `size` bytes (`size` when none does): just after the first newline at or
// after at - 1. Nothing when the file cannot be read there, or when the line
// running over `at` is longer than the cap.
std::optional<std::uint64_t> line_start_from(int fd, std::uint64_t at, std::uint64_t size) {
  if (at == 0) return 0;
  constexpr std::size_t kBlock = 64 * 1024;
  char buf[kBlock];
  for (std::uint64_t from = at - 1; from < size;) {
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(kBlock, size - from));
    const ssize_t r = ::pread(fd, buf, n, static_cast<off_t>(from));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return std::nullopt;
    const auto got = static_cast<std::size_t>(r);
    if (const void* nl = std::memchr(buf, '\n', got); nl != nullptr)
      return from + static_cast<std::uint64_t>(static_cast<const char*>(nl) - buf) + 1;
    from += got;
    if (from - at > intent_log::kMaxLineBytes) return std::nullopt;
  }
  return size;
}

// Gives, from the last to the first, the lines of a file of `size` bytes
// that start in [from, to): the line running into the part from before
// belongs to the part before, the line running out of it to this one.
PartRead read_part(int fd, std::uint64_t from, std::uint64_t to, std::uint64_t size, std::size_t part,
                   const std::atomic<bool>& stop, const PartLine& on_line) {
  const std::optional<std::uint64_t> begin = line_start_from(fd, from, size);
  const std::optional<std::uint64_t> end = to >= size ? std::optional<std::uint64_t>(size) : line_start_from(fd, to, size);
  if (!begin || !end) return PartRead::overlong;  // or unreadable: the one-part reading tells
  if (*begin >= *end) return PartRead::done;
  std::size_t count = 0;
  bool stopped = false;
  const BackwardWalk walk = walk_back(fd, *begin, *end, [&](std::string_view line, std::uint64_t offset) {
    // A look at the flag every few thousand lines: another part has failed.
    if ((++count & 4095) == 0 && stop.load(std::memory_order_relaxed)) {
      stopped = true;
      return false;
    }
    on_line(part, line, offset);
    return true;
  });
  if (stopped) return PartRead::stopped;
  switch (walk) {
    case BackwardWalk::done:
      return PartRead::done;
    case BackwardWalk::overlong:
      return PartRead::overlong;
    case BackwardWalk::failed:
      break;
  }
  return PartRead::failed;
}

}  // namespace

namespace {
std::atomic<std::uint64_t> min_part_bytes_now{kMinPartBytes};
std::atomic<std::size_t> max_parts_now{kMaxParts};
}  // namespace

void set_part_limits(std::uint64_t min_part_bytes, std::size_t max_parts) {
  const bool defaults = min_part_bytes == 0 && max_parts == 0;
  min_part_bytes_now.store(defaults ? kMinPartBytes : min_part_bytes);
  max_parts_now.store(defaults ? kMaxParts : max_parts);
}

bool for_each_line_in_parts(const std::filesystem::path& log_file, const std::function<void(std::size_t parts)>& begin,
                            const PartLine& on_line) {
  return for_each_line_in_parts(log_file, min_part_bytes_now.load(), max_parts_now.load(), begin, on_line);
}

bool for_each_line_in_parts(const std::filesystem::path& log_file, std::uint64_t min_part_bytes, std::size_t max_parts,
                            const std::function<void(std::size_t parts)>& begin, const PartLine& on_line) {
  // One part, read as the forward reader reads: lines longer than the cap
  // are kept or dropped as there.
  auto in_one_part = [&] {
    begin(1);
    return for_each_line_at(log_file, [&](std::string_view line, std::uint64_t offset) { on_line(0, line, offset); });
  };
  auto opened = fs::open_for_reading(log_file);
  if (!opened) return in_one_part();
  const fs::UniqueFd fd = std::move(*opened);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || st.st_size <= 0) return in_one_part();
  const auto size = static_cast<std::uint64_t>(st.st_size);
  std::uint64_t parts = min_part_bytes == 0 ? max_parts : size / min_part_bytes;
  parts = std::min<std::uint64_t>({parts, max_parts, size});
  if (parts <= 1) return in_one_part();

  const auto n = static_cast<std::size_t>(parts);
  begin(n);
  std::vector<PartRead> results(n, PartRead::done);
  std::vector<std::exception_ptr> errors(n);
  std::atomic<bool> stop{false};
  auto run = [&](std::size_t k) {
    try {
      results[k] = read_part(fd.get(), size * k / n, size * (k + 1) / n, size, k, stop, on_line);
    } catch (...) {
      errors[k] = std::current_exception();
      results[k] = PartRead::stopped;
    }
    if (results[k] != PartRead::done) stop.store(true, std::memory_order_relaxed);
  };
  std::vector<std::thread> threads;
  threads.reserve(n - 1);
  for (std::size_t k = 1; k < n; ++k) {
    try {
      zelk::threads::apart_into(threads, [&run, k] { run(k); });
    } catch (const std::system_error&) {
      break;  // the parts left are read here
    }
  }
  run(0);
  for (std::size_t k = 1 + threads.size(); k < n; ++k) run(k);
  for (std::thread& t : threads) t.join();
  for (const std::exception_ptr& e : errors)
    if (e) std::rethrow_exception(e);
  for (PartRead r : results)
    if (r != PartRead::done) return in_one_part();
  return true;
}

}  // namespace zelk::intent_query
