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
#include "zelk/repo.hpp"
#include "zelk/json.hpp"
#include "zelk_test/hostile.hpp"
#include "zelk_test/support.hpp"
#include "zelk_test/waiting.hpp"

namespace zelk::verify_intent {
namespace {

namespace stdfs = std::filesystem;

// Put into both the contract's goal and the test result's summary, so that finding it in the
// output shows the file's content was used.
constexpr const char* kMarker = "from-outside";

using Role = zelk_test::HostileRole;
using Subject = zelk_test::HostileSubject;

// Every subject's action returns 0 when it used the entry or wrote it, and 1 when it turned it
// down.
TEST(HostileContractFiles, ReadersAndWriterAgainstEveryEntry) {
  IntentContract approved;
  approved.goal = kMarker;
  approved.baseline = "0123456789abcdef0123456789abcdef01234567";
  // These bytes form a complete contract, so a reader that refuses them does so because of the
  // entry they sit behind and not because of their text.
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
         // A goal different from the marker keeps what the writer would save distinct from the
         // bytes already in place.
         c.goal = "mine";
         c.baseline = "0123456789abcdef0123456789abcdef01234567";
         return contract::save(root, c) ? 0 : 1;
       }},
      {"test result shown", Role::reader, "test_result.json", result_bytes,
       [](const stdfs::path& root) {
         std::ostringstream out;
         // Printing reports no status of its own, so the action searches the printed text for the
         // marker to learn whether the result file was read.
         print_verified(out, Style{}, root, verdict::Verdict{});
         return out.str().find(kMarker) != std::string::npos ? 0 : 1;
       }},
  };
  zelk_test::expect_every_entry_refused(subjects);
}

}  // namespace
}  // namespace zelk::verify_intent
