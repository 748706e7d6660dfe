// The rewind tool works in the server's folder, not in the process's working
// directory: one process may serve several repositories.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "mcp/server.hpp"
#include "zelk/json.hpp"
#include "zelk_test/support.hpp"

namespace {

using zelk::Json;
using namespace zelk::mcp;

// The commit holds the body that returns 1 and the work tree the body that returns 2. A rewind of
// `f` that found the right file leaves the committed text behind.
TEST(McpRewind, WorksInTheServersFolderWhateverTheProcessDirectory) {
  zelk_test::GitRepo repo;
  zelk_test::write_text(repo.root() / "m.py", "def f():\n    return 1\n");
  repo.run_git({"add", "-A"});
  repo.run_git({"commit", "-qm", "one"});
  zelk_test::write_text(repo.root() / "m.py", "def f():\n    return 2\n");
  // From here the process directory lies outside the repository, so the relative `m.py` in the
  // request resolves only if the tool joins it to `ctx.cwd`. Without this line a tool using the
  // process directory might still pass.
  zelk_test::ScopedCwd elsewhere(repo.outside());

  McpContext ctx;
  ctx.cwd = repo.root();
  ctx.pid = static_cast<int>(::getpid());
  ctx.env["HOME"] = repo.home().string();
  ctx.err_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  McpServer server(ctx);
  RpcRequest r{"2.0", "tools/call", Json(1),
               Json{{"name", "zelk_rewind"}, {"arguments", Json{{"identifier", "f"}, {"file_path", "m.py"}}}}};
  const Json result = server.handle_request(r)["result"];
  ASSERT_FALSE(result.value("isError", false)) << result;
  EXPECT_EQ(zelk_test::read_text(repo.root() / "m.py"), "def f():\n    return 1\n");
}

}  // namespace
