// The frame's small commands: where the block store is and what it holds,
// starting directories, and the notification entry points that answer false
// on this platform.

#include <filesystem>
#include <system_error>

#include "dispatch/bodies.hpp"
#include "zelk_blockstore/store.hpp"

namespace zelk_shell::dispatch::bodies {

namespace {
// The answer goes to the page as a JSON string, so a HOME that is not valid UTF-8 is treated like
// a missing one.
std::string home_or_root(const zelk::repo::Context& context) {
  auto home = context.var("HOME");
  if (!home || !zelk::json::is_valid_utf8(*home)) return "/";
  return *home;
}
}  // namespace

// With HOME=/home/u this gives /home/u/.zelk/store.db. Without HOME the path stays relative, and
// the caller must choose the directory it starts from.
std::filesystem::path default_db_path(const zelk::repo::Context& context) {
  if (auto home = context.var("HOME")) return std::filesystem::path(*home) / ".zelk" / "store.db";
  return std::filesystem::path(".zelk") / "store.db";
}

zelk::Json zelk_status_of(const zelk::repo::Context& context) {
  std::filesystem::path path = default_db_path(context);
  // A relative path (no HOME) is taken from the caller's directory.
  std::filesystem::path open_path = path.is_absolute() || context.cwd.empty() ? path : context.cwd / path;
  // The fields start out describing an absent store, so a file that is missing or fails to open
  // still gives a complete reply.
  zelk::Json out = zelk::Json::object();
  out["db_path"] = zelk::json::utf8_lossy(path.string());
  out["initialized"] = false;
  out["block_count"] = nullptr;
  out["schema_version"] = nullptr;
  std::error_code ec;
  // The error_code overload does not throw for a path that cannot be examined; such a path counts
  // as no store. Testing first also means open is not tried on a missing file.
  if (std::filesystem::exists(open_path, ec) && !ec) {
    auto store = zelk_blockstore::store::BlockStore::open(open_path, nullptr);
    if (store) {
      auto blocks = (*store)->list_blocks({});
      out["initialized"] = true;
      // A listing that fails is reported as 0 blocks, with initialized still true.
      out["block_count"] = blocks ? blocks->size() : 0;
      out["schema_version"] = 1;
    }
  }
  out["channel"] = "shell-w2";
  return out;
}

Outcome zelk_status(Call& call) { return zelk_status_of(call.services.context); }

Outcome current_dir(Call& call) {
  const auto& ctx = call.services.context;
  if (!ctx.cwd.empty()) return zelk::json::utf8_lossy(ctx.cwd.string());
  return home_or_root(ctx);
}

Outcome home_dir(Call& call) { return home_or_root(call.services.context); }

Outcome os_notify_available(Call&) { return false; }

Outcome os_notify(Call& call) {
  // Every argument is read before the fixed answer, so a malformed call gets an argument error and
  // not false.
  Args a(call);
  auto title = a.text("title");
  if (!title) return std::unexpected(title.error());
  for (std::string_view key : {"body", "sound", "threadId"}) {
    auto v = a.opt_text(key);
    if (!v) return std::unexpected(v.error());
  }
  auto extra = a.opt_json("extra");
  if (!extra) return std::unexpected(extra.error());
  return false;
}

}  // namespace zelk_shell::dispatch::bodies
