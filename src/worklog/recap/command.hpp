#pragma once
// The `zelk recap` body: the window and the view, the repositories' reports
// from the dispatch assembly, what those do not carry (each work tree's
// uncommitted paths, the review runs of the window, who the user is), the
// assembly, and the chosen rendering printed or written.

#include <optional>
#include <string>

#include "intent/why/history.hpp"
#include "worklog/dispatch/dispatch.hpp"
#include "worklog/recap/recap.hpp"
#include "zelk/repo.hpp"

namespace zelk::recap {

struct Options {
  bool day = false, week = false, month = false, ninety = false;
  std::string view = "both";
  std::optional<std::string> agent;
  std::optional<std::string> repos;
  std::optional<std::string> branch;
  bool static_ = false;
  bool json = false;
  bool markdown = false;
  std::optional<std::string> out;
};

// Where the text goes when nothing else chose: standard output is a
// terminal, and whether it may be styled.
struct Terminal {
  bool is_terminal = false;
  bool colour = false;
};

// The paths `git status --porcelain -z` output names (a rename's or copy's
// old path left out).
std::vector<std::string> open_paths_of(std::string_view porcelain_z);

// The review runs of `reviews/` files named by a time in [since, until].
Reviews reviews_in(const std::filesystem::path& dir, std::uint64_t since, std::uint64_t until);

dispatch::Outcome run(const Options& options, const repo::Context& context, const why::history::Histories& histories,
                      Terminal terminal, dispatch::Counters* counters = nullptr);

}  // namespace zelk::recap
