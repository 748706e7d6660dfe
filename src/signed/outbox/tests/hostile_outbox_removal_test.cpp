// The outbox deletes an entry file that does not read as an entry when it
// lists the queue. Against the hostile entries a cloned repository may carry
// there, that deletion must stay inside the repository: a link, a FIFO, a
// directory or a huge file at the entry's name is skipped, and nothing is
// deleted through a linked directory.

#include <gtest/gtest.h>

#include <string>
#include <system_error>
#include <vector>

#include "signed/outbox/outbox.hpp"
#include "zelk_test/hostile.hpp"
#include "zelk_test/support.hpp"

namespace zelk::outbox {
namespace {

namespace stdfs = std::filesystem;

constexpr const char* kEntry = "outbox/1-event-0123456789abcdef0123456789abcdef.json";

// Lists the queue: 0 when the outbox is a directory of the repository and
// the broken entry is gone from it afterwards, else 1.
int list_removes_broken(const stdfs::path& root) {
  const auto listed = list(root);
  if (!listed.empty()) return 1;
  std::error_code ec;
  const stdfs::path entry = root / ".zelk" / kEntry;
  for (const stdfs::path& dir : {root / ".zelk", entry.parent_path()})
    if (!stdfs::is_directory(stdfs::symlink_status(dir, ec))) return 1;
  return stdfs::exists(stdfs::symlink_status(entry, ec)) ? 1 : 0;
}

TEST(OutboxHostileFiles, ListingDeletesNoBrokenEntryThroughAnEntry) {
  const std::vector<zelk_test::HostileSubject> subjects = {
      {"list over a broken entry", zelk_test::HostileRole::writer, kEntry, "{\"kind\": \"from-outside\"",
       list_removes_broken},
  };
  zelk_test::TempDir plain;
  zelk_test::write_file(plain / "repo" / ".zelk" / kEntry, "{\"kind\": ");
  EXPECT_EQ(list_removes_broken(plain / "repo"), 0) << "a broken entry of the repository itself stays";
  zelk_test::expect_every_entry_refused(subjects);
}

}  // namespace
}  // namespace zelk::outbox
