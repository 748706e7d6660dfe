#include "intent/why/base_memo.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <utility>

#include "intent/why/memo_file.hpp"
#include "zelk/fs.hpp"

namespace zelk::why::base_memo {

namespace {

// The file: this header, then the base's bytes. The header names the base as the readers
// name it (the pack's checksum, the entry's place there, its size), little-endian.
constexpr std::string_view kMagic = "zelk why base 1\n";
constexpr std::size_t kHeader = 64;
constexpr std::string_view kName = "why_base";
// A larger base is inflated each time rather than written out each time it changes.
constexpr std::uint64_t kMostKept = std::uint64_t{64} << 20;

std::array<char, kHeader> header_of(const git::BasePlace& place) {
  std::array<char, kHeader> h{};
  std::memcpy(h.data(), kMagic.data(), kMagic.size());
  std::size_t at = kMagic.size();
  std::memcpy(h.data() + at, place.pack.data(), place.pack.size());
  at += place.pack.size();
  for (std::uint64_t v : {place.at, place.size}) {
    for (int b = 0; b < 8; ++b) h[at++] = static_cast<char>((v >> (8 * b)) & 0xff);
  }
  return h;
}

// All `n` bytes at `offset`, or false.
bool read_at(int fd, char* to, std::size_t n, off_t offset) {
  while (n > 0) {
    const ssize_t got = ::pread(fd, to, n, offset);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    to += got;
    n -= static_cast<std::size_t>(got);
    offset += got;
  }
  return true;
}

}  // namespace

Kept::Kept(std::string workdir) : workdir_(std::move(workdir)) {}

bool Kept::recall(const git::BasePlace& place, char* to) {
  if (place.size > kMostKept) return false;
  auto file = fs::open_for_reading(memo_file::path(workdir_, kName));
  if (!file) return false;
  const int fd = file->get();
  struct stat st {};
  // The file is only ever replaced whole (see `keep`), never written in place: one of the
  // size its header states is whole.
  if (::fstat(fd, &st) != 0 || st.st_size < 0 || static_cast<std::uint64_t>(st.st_size) != kHeader + place.size) {
    return false;
  }
  std::array<char, kHeader> header{};
  if (!read_at(fd, header.data(), header.size(), 0) || header != header_of(place)) return false;
  return read_at(fd, to, static_cast<std::size_t>(place.size), static_cast<off_t>(kHeader));
}

void Kept::keep(const git::BasePlace& place, std::string_view bytes) {
  if (bytes.size() != place.size || place.size > kMostKept || !memo_file::can_remember(workdir_)) return;
  const std::array<char, kHeader> header = header_of(place);
  fs::WriteOptions options;
  options.durable = false;
  // A temporary file put in place by a rename: a reader's open file stays as it was.
  (void)fs::write_pieces(
      memo_file::path(workdir_, kName),
      [&](const fs::PieceWriter& put) { return put(std::string_view(header.data(), header.size())) && put(bytes); },
      options);
}

}  // namespace zelk::why::base_memo
