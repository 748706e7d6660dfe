/*
 * Works out how often commits return to the same files and the median time from ask to commit.
 */
#include <algorithm>

#include "worklog/recap/recap.hpp"

namespace zelk::recap::cadence {

Rework rework(const std::vector<Touch>& touches) {
  std::map<std::string, std::uint64_t> counts;
  for (const auto& t : touches) {
    // A path listed twice in one commit counts once.
    const std::set<std::string> distinct(t.files.begin(), t.files.end());
    for (const auto& f : distinct) ++counts[f];
  }
  Rework r;
  for (const auto& [file, n] : counts) {
    r.touches += n;
    ++r.files_touched;
    if (n >= 2) ++r.files_returned_to;
    // A file in 3 commits adds 3 touches, 1 file returned to and 2 return touches.
    r.return_touches += n - 1;
  }
  return r;
}

TimeToLand land(const std::vector<Touch>& touches) {
  std::vector<std::uint64_t> d;
  for (const auto& t : touches) {
    if (t.ask) d.push_back(t.at >= *t.ask ? t.at - *t.ask : 0);
  }
  TimeToLand out;
  if (d.empty()) {
    out.uncounted = touches.size();
    return out;
  }
  std::sort(d.begin(), d.end());
  const std::size_t n = d.size();
  // An even count averages the middle two, rounded down: 10 and 25 give 17.
  out.median_seconds = n % 2 == 1 ? d[n / 2] : (d[n / 2 - 1] + d[n / 2]) / 2;
  out.counted = n;
  out.uncounted = touches.size() - n;
  return out;
}

}  // namespace zelk::recap::cadence
