// The readers and writer of the intent contract and the test-result file
// against the hostile entries a cloned repository may carry under `.zelk/`:
// nothing outside changes, nothing hangs, and nothing is taken from outside.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <functional>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "guard/verify_intent/contract.hpp"
#include "guard/verify_intent/verdict.hpp"
#include "guard/verify_intent/verify.hpp"
#include "repo/layout.hpp"
#include "zelk/json.hpp"
#include "zelk_test/hostile.hpp"
#include "zelk_test/support.hpp"
#include "zelk_test/waiting.hpp"

namespace zelk::verify_intent {
namespace {

namespace stdfs = std::filesystem;
using zelk_test::Hostile;

constexpr const char* kMarker = "from-outside";

bool directory_out(Hostile kind) {
  return kind == Hostile::dir_link_out || kind == Hostile::zelk_link_out || kind == Hostile::zelk_link_bare;
}

enum class Role { reader, writer };

struct Subject {
  const char* name;
  Role role;
  std::string target;  // below `.zelk`
  std::string bait;    // what a reader would take as good
  // 0: succeeded (for a reader: read something), 1: failed or read nothing.
  std::function<int(const stdfs::path& root)> run;
};

TEST(HostileContractFiles, ReadersAndWriterAgainstEveryEntry) {
  IntentContract approved;
  approved.goal = kMarker;
  approved.baseline = "0123456789abcdef0123456789abcdef01234567";
  const std::string contract_bytes = json::dump_pretty(contract::to_json(approved)) + "\n";
  const std::string result_bytes = json::dump(Json{{"summary", kMarker}});
  const std::vector<Subject> subjects = {
      {"contract load", Role::reader, "intent_contract.json", contract_bytes,
       [](const stdfs::path& root) { return contract::load(root) ? 0 : 1; }},
      {"contract load checked", Role::reader, "intent_contract.json", contract_bytes,
       [](const stdfs::path& root) {
         return std::holds_alternative<IntentContract>(contract::load_checked(root)) ? 0 : 1;
       }},
      {"contract save", Role::writer, "intent_contract.json", contract_bytes,
       [](const stdfs::path& root) {
         IntentContract c;
         c.goal = "mine";
         c.baseline = "0123456789abcdef0123456789abcdef01234567";
         return contract::save(root, c) ? 0 : 1;
       }},
      {"test result shown", Role::reader, "test_result.json", result_bytes,
       [](const stdfs::path& root) {
         std::ostringstream out;
         print_verified(out, Style{}, root, verdict::Verdict{});
         return out.str().find(kMarker) != std::string::npos ? 0 : 1;
       }},
  };
  // The bait, put in the repository itself, is read: the rows below would
  // see it if they followed an entry out.
  for (const Subject& s : subjects) {
    if (s.role != Role::reader) continue;
    zelk_test::TempDir tmp;
    zelk_test::write_file(tmp / "repo" / ".zelk" / s.target, s.bait);
    EXPECT_EQ(s.run(tmp / "repo"), 0) << s.name << " does not read its own file";
  }
  for (Hostile kind : zelk_test::all_hostile()) {
    for (const Subject& s : subjects) {
      zelk_test::TempDir tmp;
      const stdfs::path root = tmp / "repo";
      const stdfs::path outside = tmp / "outside";
      const stdfs::path target = root / ".zelk" / s.target;
      zelk_test::plant(kind, root, target, outside);
      zelk_test::bait(kind, root, target, outside, s.bait);
      const auto before = zelk_test::snapshot(outside);
      const int code = zelk_test::run_bounded([&] { return s.run(root); });
      const std::string where = fmt::format("{} against {}", s.name, zelk_test::hostile_name(kind));
      ASSERT_NE(code, -1) << where << ": hung or crashed";
      EXPECT_EQ(zelk_test::snapshot(outside), before) << where << ": changed something outside the repository";
      if (s.role == Role::reader) {
        EXPECT_EQ(code, 1) << where << ": read something";
      } else if (directory_out(kind)) {
        EXPECT_EQ(code, 1) << where << ": wrote where the directory leads out";
      }
    }
  }
}

}  // namespace
}  // namespace zelk::verify_intent
