#pragma once
// The verbs that live in files of their own: the git sync of the graph and
// the cloud bridge. Each gets the graph's root, the caller's context and the
// output; the frame in crew_cmd.cpp picks them.

#include <filesystem>

#include "worklog/crew_cmd/crew_cmd.hpp"
#include "zelk/error.hpp"
#include "zelk/repo.hpp"

namespace zelk::crew_cmd {

Result<void> run_sync(const Sync& verb, const std::filesystem::path& root, const repo::Context& context, const Io& io);
Result<void> run_cloud_sync(const CloudSync& verb, const std::filesystem::path& root, const repo::Context& context,
                            const Io& io);

}  // namespace zelk::crew_cmd
