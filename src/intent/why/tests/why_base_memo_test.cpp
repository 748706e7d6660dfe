// The base kept between questions is given back only for the very place it was kept for,
// whole, and from a file of the checkout's own.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "intent/why/base_memo.hpp"
#include "why_fixture.hpp"
#include "zelk/fs.hpp"

namespace zelk::why {
namespace {

namespace stdfs = std::filesystem;

git::BasePlace place_of(std::size_t size) {
  git::BasePlace p;
  for (std::size_t i = 0; i < p.pack.size(); ++i) p.pack[i] = static_cast<unsigned char>(i * 7 + 1);
  p.at = 0x1234'5678'9aULL;
  p.size = size;
  return p;
}

std::string recalled(base_memo::Kept& kept, const git::BasePlace& place) {
  std::string out(static_cast<std::size_t>(place.size), '\0');
  return kept.recall(place, out.data()) ? out : "(none)";
}

TEST(WhyBaseMemo, GivesBackOnlyTheBaseKeptForThatPlace) {
  why_test::TempDir dir;
  const std::string workdir = stdfs::canonical(dir.path()).string();
  base_memo::Kept kept(workdir);
  std::string bytes(300'000, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 31 % 251);
  const git::BasePlace place = place_of(bytes.size());

  // Without the checkout's `.zelk` folder nothing is kept.
  kept.keep(place, bytes);
  EXPECT_EQ(recalled(kept, place), "(none)");

  stdfs::create_directories(dir.path() / ".zelk");
  kept.keep(place, bytes);
  EXPECT_EQ(recalled(kept, place), bytes);

  struct Other {
    const char* name;
    git::BasePlace place;
  };
  git::BasePlace other_pack = place;
  other_pack.pack[19] ^= 1;
  git::BasePlace elsewhere = place;
  elsewhere.at += 1;
  git::BasePlace longer = place;
  longer.size += 1;
  git::BasePlace shorter = place;
  shorter.size -= 1;
  for (const Other& o : {Other{"another pack", other_pack}, Other{"another entry", elsewhere},
                         Other{"a longer base", longer}, Other{"a shorter base", shorter}}) {
    EXPECT_EQ(recalled(kept, o.place), "(none)") << o.name;
  }
  // Bytes that are not the length kept give nothing: a file cut short, or grown.
  const stdfs::path file = dir.path() / ".zelk" / "cache" / "why_base";
  const auto whole = stdfs::file_size(file);
  stdfs::resize_file(file, whole - 1);
  EXPECT_EQ(recalled(kept, place), "(none)");
  stdfs::resize_file(file, whole + 1);
  EXPECT_EQ(recalled(kept, place), "(none)");
  // A link in its place is not followed.
  kept.keep(place, bytes);
  stdfs::rename(file, dir.path() / "elsewhere");
  stdfs::create_symlink(dir.path() / "elsewhere", file);
  EXPECT_EQ(recalled(kept, place), "(none)");
  // Another base kept takes the place of the first.
  stdfs::remove(file);
  kept.keep(place, bytes);
  const std::string next(1000, 'n');
  kept.keep(place_of(next.size()), next);
  EXPECT_EQ(recalled(kept, place_of(next.size())), next);
  EXPECT_EQ(recalled(kept, place), "(none)");
}

}  // namespace
}  // namespace zelk::why
