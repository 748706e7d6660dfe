#pragma once
// A recap reports, for one window, what the user did, what the people around
// them did and how that is trending: cadence rather than volume (how often work
// comes back to the same file, how long an ask takes to land) and which files
// of the user's somebody else changed underneath them.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "worklog/dispatch_report/dispatch_report.hpp"
#include "zelk/error.hpp"

namespace zelk::recap {

enum class Window { day, week, month, ninety };
enum class View { you, team, both };

struct Person {
  std::string name;
  std::string email;
};

struct RepoLine {
  std::string name;
  std::string branch;
  std::uint64_t commits = 0;
  std::optional<std::string> problem;
};

struct TimeToLand {
  std::optional<std::uint64_t> median_seconds;
  std::uint64_t counted = 0;
  std::uint64_t uncounted = 0;
  bool operator==(const TimeToLand&) const = default;
};

struct PersonRecap {
  std::string key;
  std::string name;
  std::string email;
  std::uint64_t commits = 0;
  std::uint64_t files = 0;
  std::uint64_t symbols = 0;
  std::uint64_t touches = 0;
  std::uint64_t files_touched = 0;
  std::uint64_t files_returned_to = 0;
  std::uint64_t return_touches = 0;
  TimeToLand time_to_land;
  std::map<std::string, std::uint64_t> agents;
  std::uint64_t unexplained = 0;
  std::uint64_t last_at = 0;
};

struct Overlap {
  std::string repo;
  std::string file;
  std::string who;
  std::string subject;
  std::uint64_t at = 0;
  bool in_flight = false;
};

struct Reviews {
  std::uint64_t runs = 0;
  std::uint64_t findings = 0;
  std::uint64_t above_advisory = 0;
};

struct Recap {
  Window window = Window::week;
  std::uint64_t since = 0;
  std::uint64_t until = 0;
  View view = View::both;
  std::optional<std::string> agent;
  std::optional<Person> me;
  std::vector<RepoLine> repos;
  std::optional<PersonRecap> you;
  std::vector<PersonRecap> team;
  std::vector<Overlap> moved_under_you;
  std::uint64_t moved_under_you_omitted = 0;
  Reviews reviews;
};

namespace cadence {
// One commit of one person.
struct Touch {
  std::optional<std::uint64_t> ask;
  std::vector<std::string> files;
  std::uint64_t at = 0;
};
struct Rework {
  std::uint64_t touches = 0;
  std::uint64_t files_touched = 0;
  std::uint64_t files_returned_to = 0;
  std::uint64_t return_touches = 0;
  bool operator==(const Rework&) const = default;
};
Rework rework(const std::vector<Touch>& touches);
TimeToLand land(const std::vector<Touch>& touches);
}  // namespace cadence

// The identity key: the trimmed e-mail with ASCII letters lowered, else the name so.
std::string person_key(std::string_view name, std::string_view email);

struct AssembleInput {
  std::vector<dispatch_report::RepoReport> reports{};             // in root order
  std::map<std::string, std::vector<std::string>> open{};  // repository name -> uncommitted paths
  std::optional<Person> me{};
  std::optional<std::string> agent{};
  Window window = Window::week;
  View view = View::both;
  std::uint64_t since = 0;
  std::uint64_t until = 0;
  Reviews reviews{};
};
Recap assemble(const AssembleInput& input);

namespace render {
std::string span(std::uint64_t seconds);
std::string short_text(std::string_view text, std::size_t width);
std::string came_back_line(const PersonRecap& p);
std::string came_back(const PersonRecap& p);
std::string to_land(const PersonRecap& p, bool long_form);
std::string agents_of(const PersonRecap& p);
// "{:04}-{:02}-{:02}" of the UTC date.
std::string date(std::uint64_t seconds);

// The terminal view; `ink` switches styling (the caller turns it off for
// NO_COLOR or a pipe), `relative` the overlap times between "… ago" and dates.
std::string body(const Recap& recap, bool ink, bool relative);
std::string markdown(const Recap& recap);

Json to_json(const Recap& recap);
Json person_json(const PersonRecap& p);
Json overlap_json(const Overlap& o);
}  // namespace render

}  // namespace zelk::recap
