#pragma once
// An inflater for the small zlib streams git stores most of its objects as (commits, trees,
// the deltas between them): a few hundred bytes each, every one with Huffman codes of its
// own. libdeflate builds lookup tables of 2,048 entries for each stream's codes, which
// costs more than decoding a commit's few hundred symbols; here the tables have 512
// entries and the rare longer codes are decoded from the codes' counts.

#include <cstddef>
#include <optional>

namespace zelk::git::detail {

// Whether `small_inflate` is the faster reader of the stream at `in` into `capacity`
// bytes: a stream whose first block has codes of its own (libdeflate keeps the fixed
// codes' tables from stream to stream), that comes out at most a few hundred bytes long
// (past that the decoding outweighs the tables, and libdeflate decodes faster) or, where
// the output's size is not known, takes as few bytes in.
inline bool suits_small_inflate(const unsigned char* in, std::size_t in_size, std::size_t capacity) {
  constexpr std::size_t kMostOut = 512;
  constexpr std::size_t kMostIn = 256;
  constexpr unsigned kDynamic = 2;
  return in_size > 2 && ((in[2] >> 1) & 3u) == kDynamic && (capacity <= kMostOut || in_size <= kMostIn);
}

// Inflates the zlib stream at `in` (`in_size` bytes, more input may follow it) into `out`,
// of `capacity` bytes: how many bytes it made, when the stream is sound, ends within
// `capacity` and its adler-32 agrees. Nothing otherwise, and also for the rare sound
// stream this reader leaves to libdeflate (an incomplete set of codes): the caller then
// inflates it there, which answers for every stream.
std::optional<std::size_t> small_inflate(const unsigned char* in, std::size_t in_size, char* out,
                                         std::size_t capacity);

}  // namespace zelk::git::detail
