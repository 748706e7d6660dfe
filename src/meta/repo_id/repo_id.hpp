#pragma once
// The `zelk repo-id` body: mint the repository's signed identity record
// (`.zelk/repo.json`: a time-ordered UUID, the room id derived from it, the
// time, and the repository key's signature) and show it verified.

#include <ostream>

#include "zelk/error.hpp"
#include "zelk/paint.hpp"
#include "zelk/repo.hpp"

namespace zelk::meta::repo_id {

struct RepoIdCommand {
  enum class Kind { init, show };
  Kind kind = Kind::show;
  bool force = false;
  bool json = false;
};

// The report goes to `out`, also before an error that follows it.
Result<void> run_repo_id(const repo::Context& context, const RepoIdCommand& command, std::ostream& out,
                         const term::Paint& paint);

}  // namespace zelk::meta::repo_id
