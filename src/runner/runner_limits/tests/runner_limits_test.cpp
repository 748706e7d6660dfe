// One member's share of a box, from fixture /proc/meminfo and /etc/passwd texts.

#include <gtest/gtest.h>

#include "runner/runner_limits/runner_limits.hpp"
#include "zelk_test/support.hpp"

namespace rl = zelk::runner_limits;
using rl::kGiB;
using rl::kMiB;

namespace {

std::string meminfo_text(std::uint64_t mem_kb, std::uint64_t swap_kb) {
  return "MemTotal:       " + std::to_string(mem_kb) + " kB\nMemFree:         123456 kB\nSwapCached:            0 kB\n" +
         "SwapTotal:      " + std::to_string(swap_kb) + " kB\nSwapFree:       " + std::to_string(swap_kb) + " kB\n";
}

// Three humans, a service account, nobody, and a human without a login shell.
const char* kPasswd =
    "root:x:0:0:root:/root:/bin/bash\n"
    "daemon:x:1:1:daemon:/usr/sbin:/usr/sbin/nologin\n"
    "ana:x:1000:1000:Ana:/home/ana:/bin/bash\n"
    "ben:x:1001:1001:Ben:/home/ben:/usr/bin/zsh\n"
    "cy:x:1002:1002:Cy:/home/cy:/bin/sh\r\n"
    "svc:x:1003:1003::/srv:/usr/sbin/nologin\n"
    "locked:x:1004:1004::/home/locked:/bin/false\n"
    "nobody:x:65534:65534:nobody:/nonexistent:/bin/sh\n"
    "broken:x:abc:1::/:/bin/bash\n";

}  // namespace

TEST(RunnerLimits, WorkedExamplesFromFixtureFiles) {
  struct Case {
    std::uint64_t mem_gib_x2, swap_gib, cpus, disk_gib;  // memory in half-GiB steps
    const char* passwd;
    std::uint32_t members;  // 0: counted from passwd
    const char* cpu;
    const char* mem;
    const char* swap;
    std::uint64_t fsize;
    std::uint32_t tasks;
    bool no_swap;
  };
  const std::string one_human = "ana:x:1000:1000::/home/ana:/bin/bash\n";
  const std::vector<Case> cases = {
      {32, 4, 8, 500, one_human.c_str(), 0, "700%", "14336M", "4096M", 480 * kGiB, 8192, false},
      {32, 4, 8, 500, kPasswd, 4, "175%", "3584M", "3584M", 120 * kGiB, 2048, false},
      {2, 0, 1, 20, one_human.c_str(), 0, "100%", "512M", "0", 18 * kGiB, 1024, true},
      {128, 8, 2, 1000, one_human.c_str(), 8, "50%", "7680M", "7680M", 122 * kGiB + 512 * kMiB, 512, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cpu);
    const std::string info = meminfo_text(c.mem_gib_x2 * 512 * 1024, c.swap_gib * 1024 * 1024);
    rl::Box box;
    box.memory = *rl::meminfo(info, "MemTotal:");
    box.swap = rl::meminfo(info, "SwapTotal:").value_or(0);
    box.cpus = c.cpus;
    box.disk = c.disk_gib * kGiB;
    box.members = c.members ? c.members : rl::count_accounts(std::string_view(c.passwd));
    const rl::Limits l = rl::share(box);
    EXPECT_EQ(l.cpu_quota, c.cpu);
    EXPECT_EQ(l.memory_max, c.mem);
    EXPECT_EQ(l.memory_swap_max, c.swap);
    EXPECT_EQ(l.fsize_bytes, c.fsize);
    EXPECT_EQ(l.tasks_max, c.tasks);
    EXPECT_EQ(l.no_swap, c.no_swap);
  }
}

TEST(RunnerLimits, MeminfoAndAccountsReadWhatTheyShould) {
  EXPECT_EQ(rl::count_accounts(std::string_view(kPasswd)), 3u);
  EXPECT_EQ(rl::count_accounts(std::string_view(
                "a:x:1000:1::/h:/bin/bash\nb:x:1001:1::/h:/usr/sbin/nologin\nnobody:x:65534:1::/:/bin/sh\n")),
            1u);
  EXPECT_EQ(rl::count_accounts(std::string_view("")), 1u);
  EXPECT_EQ(rl::count_accounts(std::nullopt), 1u);
  // A prefix line without a number is passed over for a later one.
  EXPECT_EQ(rl::meminfo("MemTotal: lots\nMemTotal: +2 kB\n", "MemTotal:"), 2048u);
  EXPECT_EQ(rl::meminfo("MemTotalX\nSwapTotal: 5 kB\n", "MemTotal:"), std::nullopt);
  EXPECT_EQ(rl::meminfo("MemTotal: 99999999999999999999 kB\n", "MemTotal:"), std::nullopt);
}

TEST(RunnerLimits, BoxLimitsNeedAutoAndAMemoryTotal) {
  zelk_test::TempDir dir;
  rl::Sources src{dir / "meminfo", dir / "passwd"};
  zelk_test::write_file(src.meminfo, meminfo_text(16u << 20, 0));
  zelk_test::write_file(src.passwd, kPasswd);
  EXPECT_FALSE(rl::box_limits(dir.path(), std::nullopt, false, src));
  auto l = rl::box_limits(dir.path(), std::nullopt, true, src);
  ASSERT_TRUE(l);
  EXPECT_TRUE(l->no_swap);
  EXPECT_EQ(l->memory_swap_max, "0");
  // 16 GiB less the 2 GiB reserve, three accounts share it.
  EXPECT_EQ(l->memory_max, std::to_string(14 * 1024 / 3) + "M");
  // A members option of 0 is ignored; 7 is used.
  EXPECT_EQ(rl::box_limits(dir.path(), 0, true, src)->memory_max, l->memory_max);
  EXPECT_EQ(rl::box_limits(dir.path(), 7, true, src)->memory_max, std::to_string(14 * 1024 / 7) + "M");
  zelk_test::write_file(src.meminfo, "SwapTotal: 1024 kB\n");
  EXPECT_FALSE(rl::box_limits(dir.path(), std::nullopt, true, src));
  // The real machine's files read too.
  EXPECT_TRUE(rl::box_limits(dir.path(), 1, true, {}));
}

TEST(RunnerLimits, ResolveOptions) {
  const std::optional<std::string> computed = "175%";
  struct Case {
    std::optional<std::string> option;
    std::optional<std::string> want;
  };
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt}, {"  ", std::nullopt}, {"auto", "175%"}, {"AUTO", "175%"},
      {" auto ", "175%"},           {" 400% ", "400%"},   {"autox", "autox"},
  };
  for (const Case& c : cases) EXPECT_EQ(rl::resolve_limits(c.option, computed), c.want) << c.option.value_or("-");
  EXPECT_EQ(rl::resolve_limits("auto", std::nullopt), std::nullopt);
}
