// The small-stream inflater judged by zlib: whatever it gives must be what zlib gives, and
// it must give it for every stream zlib writes.

#include "../src/small_inflate.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace zelk::git::detail {
namespace {

using Bytes = std::vector<unsigned char>;

// `text` deflated by zlib at `level` with `strategy`, with a full flush every `flush_every`
// bytes (0 for none): each flush ends a block with an empty stored one.
Bytes zlib_deflate(const std::string& text, int level, int strategy, std::size_t flush_every = 0) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, 15, 8, strategy), Z_OK);
  // Each flush may end a block early and add an empty one: room for both.
  Bytes out(deflateBound(&z, text.size()) + 64 + (flush_every ? 64 * (text.size() / flush_every + 1) : 0));
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t n = flush_every ? std::min(flush_every, text.size() - at) : text.size() - at;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data() + at));
    z.avail_in = static_cast<uInt>(n);
    at += n;
    EXPECT_EQ(deflate(&z, at < text.size() ? Z_FULL_FLUSH : Z_FINISH), at < text.size() ? Z_OK : Z_STREAM_END);
  }
  if (text.empty()) {
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  }
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// What zlib makes of `in` into at most `capacity` bytes: nothing unless the stream ends
// there, sound, its check agreeing.
std::optional<std::string> zlib_inflate(const Bytes& in, std::size_t capacity) {
  std::string out(capacity + 1, '\0');
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return std::nullopt;
  z.next_in = const_cast<Bytef*>(in.data());
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(capacity);
  const int rc = inflate(&z, Z_FINISH);
  const std::size_t made = z.total_out;
  inflateEnd(&z);
  if (rc != Z_STREAM_END) return std::nullopt;
  out.resize(made);
  return out;
}

std::optional<std::string> small(const Bytes& in, std::size_t capacity, std::size_t trailing = 0) {
  Bytes padded = in;
  padded.resize(in.size() + trailing, 0xa5);  // what follows a stream in a pack
  std::string out(capacity, '\0');
  auto made = small_inflate(padded.data(), padded.size(), out.data(), capacity);
  if (!made) return std::nullopt;
  out.resize(*made);
  return out;
}

// Texts like git's small objects: a commit's header and message, a tree's entries, bytes
// without pattern, one byte over and over, and nothing.
std::vector<std::string> texts() {
  std::mt19937 rng(7);
  std::vector<std::string> out;
  out.push_back("");
  out.push_back("x");
  std::string commit =
      "tree 4b825dc642cb6eb9a060e54bf8d69288fbee4904\nparent 9fceb02d0ae598e95dc970b74767f19372d61af8\n"
      "author A U Thor <author@example.com> 1700000000 +0000\ncommitter C O Mitter <c@example.com> 1700000000 +0000\n\n"
      "Read the small streams in one pass\n";
  out.push_back(commit);
  std::string tree;
  for (int i = 0; i < 40; ++i) {
    tree += "100644 file_" + std::to_string(i) + ".h";
    tree.push_back('\0');
    for (int b = 0; b < 20; ++b) tree.push_back(static_cast<char>(rng()));
  }
  out.push_back(tree);
  for (std::size_t n : {17u, 300u, 1000u, 5000u, 70000u}) {
    std::string noise(n, '\0');
    for (char& c : noise) c = static_cast<char>(rng());
    out.push_back(noise);
    std::string words;
    while (words.size() < n) words += commit.substr(rng() % commit.size(), 1 + rng() % 12);
    out.push_back(words);
  }
  out.push_back(std::string(1000, 'a'));
  return out;
}

TEST(SmallInflate, GivesWhatZlibGivesForEveryStreamZlibWrites) {
  struct Way {
    int level;
    int strategy;
    std::size_t flush_every;
  };
  const Way ways[] = {{0, Z_DEFAULT_STRATEGY, 0},  {1, Z_DEFAULT_STRATEGY, 0}, {6, Z_DEFAULT_STRATEGY, 0},
                      {9, Z_DEFAULT_STRATEGY, 0},  {6, Z_FILTERED, 0},         {6, Z_HUFFMAN_ONLY, 0},
                      {6, Z_RLE, 0},               {6, Z_FIXED, 0},            {6, Z_DEFAULT_STRATEGY, 100},
                      {0, Z_DEFAULT_STRATEGY, 40}, {6, Z_FIXED, 333}};
  for (const std::string& text : texts()) {
    for (const Way& way : ways) {
      SCOPED_TRACE("size " + std::to_string(text.size()) + " level " + std::to_string(way.level) + " strategy " +
                   std::to_string(way.strategy) + " flush " + std::to_string(way.flush_every));
      const Bytes in = zlib_deflate(text, way.level, way.strategy, way.flush_every);
      ASSERT_EQ(zlib_inflate(in, text.size()), text);
      // Exactly the room it needs, more room, and input after the stream, as in a pack.
      EXPECT_EQ(small(in, text.size()), text);
      EXPECT_EQ(small(in, text.size() + 100, 64), text);
      // A byte less room than it needs: nothing, as from zlib.
      if (!text.empty()) {
        EXPECT_EQ(small(in, text.size() - 1), std::nullopt);
      }
    }
  }
}

TEST(SmallInflate, NeverGivesWhatZlibDoesNotForDamagedStreams) {
  std::mt19937 rng(11);
  std::size_t agreed = 0;
  for (const std::string& text : texts()) {
    if (text.size() > 5000) continue;
    for (int strategy : {Z_DEFAULT_STRATEGY, Z_FIXED}) {
      const Bytes in = zlib_deflate(text, 6, strategy);
      // Every stream cut short: nothing.
      for (std::size_t cut = 0; cut < in.size(); ++cut) {
        EXPECT_EQ(small(Bytes(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(cut)), text.size()), std::nullopt)
            << "cut at " << cut << " of " << in.size();
      }
      // Bits flipped, one or a few: what it gives, zlib gives too (the check catches nearly all).
      for (int round = 0; round < 300; ++round) {
        Bytes bad = in;
        const int flips = 1 + static_cast<int>(rng() % 3);
        for (int f = 0; f < flips; ++f) bad[rng() % bad.size()] ^= static_cast<unsigned char>(1u << (rng() % 8));
        const std::size_t room = text.size() + 64;
        const auto mine = small(bad, room);
        if (mine) {
          EXPECT_EQ(zlib_inflate(bad, room), mine);
          ++agreed;
        }
      }
    }
  }
  // Flips in the check's own bytes, or a header's unused bits, leave a sound stream.
  EXPECT_LT(agreed, 5000u);
}

TEST(SmallInflate, RefusesWhatNoSoundStreamHolds) {
  const std::string text = "the same few words, the same few words, again";
  const Bytes good = zlib_deflate(text, 6, Z_DEFAULT_STRATEGY);
  ASSERT_EQ(small(good, text.size()), text);
  struct Case {
    const char* name;
    std::size_t at;
    unsigned char value;
  };
  const Case cases[] = {
      {"another method", 0, 0x79},   // CM 9
      {"a preset dictionary", 1, static_cast<unsigned char>(good[1] | 0x20)},
      {"a header whose check fails", 1, static_cast<unsigned char>(good[1] ^ 1)},
      {"a block of the reserved type", 2, static_cast<unsigned char>(good[2] | 0x06)},
  };
  for (const Case& c : cases) {
    Bytes bad = good;
    bad[c.at] = c.value;
    EXPECT_EQ(small(bad, text.size() + 10), std::nullopt) << c.name;
  }
  // A stored block whose length and its complement disagree.
  Bytes stored = zlib_deflate(text, 0, Z_DEFAULT_STRATEGY);
  stored[5] ^= 0xff;
  EXPECT_EQ(small(stored, text.size() + 10), std::nullopt);
  // The check's bytes changed.
  Bytes checked = good;
  checked.back() ^= 1;
  EXPECT_EQ(small(checked, text.size()), std::nullopt);
}

}  // namespace
}  // namespace zelk::git::detail
