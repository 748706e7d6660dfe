#pragma once
// The verbs that live in files of their own: the git sync of the graph and
// the cloud bridge. Each gets the graph's root, the caller's context and the
// output; the frame in crew_cmd.cpp picks them.

#include <filesystem>
#include <vector>

#include "worklog/crew_cmd/crew_cmd.hpp"
#include "zelk/error.hpp"
#include "zelk/repo.hpp"
#include "zelk_loop/loop.hpp"

namespace zelk::crew_cmd {

Result<void> run_sync(const Sync& verb, const std::filesystem::path& root, const repo::Context& context, const Io& io);
Result<void> run_cloud_sync(const CloudSync& verb, const std::filesystem::path& root, const repo::Context& context,
                            const Io& io);
// `crew push`: the whole graph (or one crew) mirrored to the cloud task board,
// parents first, so that a child's new row names its parent's.
Result<void> run_push(const Push& verb, const std::filesystem::path& root, const repo::Context& context, const Io& io);
// Shallowest first (depth: the parents among `tasks` above a task), then oldest.
void parents_first(std::vector<zelk_loop::LoopTask>& tasks);

}  // namespace zelk::crew_cmd
