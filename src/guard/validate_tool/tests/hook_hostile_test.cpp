// Whatever a cloned repository holds where the hook reads (its policy, its
// intent log, the file under edit), the built hook answers "ask" in bounded
// time and never reads past the repository.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <nlohmann/json.hpp>

#include "zelk/json.hpp"
#include "zelk/proc.hpp"
#include "zelk_test/support.hpp"

namespace zelk::validate_tool {
namespace {

namespace stdfs = std::filesystem;

enum class Entry { LinkOut, LinkToDevZero, Fifo, Directory, SparseHuge };

const char* entry_name(Entry e) {
  switch (e) {
    case Entry::LinkOut: return "a link leading out";
    case Entry::LinkToDevZero: return "a link to /dev/zero";
    case Entry::Fifo: return "a FIFO";
    case Entry::Directory: return "a directory";
    case Entry::SparseHuge: return "a 2 GB sparse file";
  }
  return "?";
}

void plant(Entry e, const stdfs::path& at, const stdfs::path& outside_file) {
  std::error_code ec;
  stdfs::remove_all(at, ec);
  stdfs::create_directories(at.parent_path());
  switch (e) {
    case Entry::LinkOut: stdfs::create_symlink(outside_file, at); break;
    case Entry::LinkToDevZero: stdfs::create_symlink("/dev/zero", at); break;
    case Entry::Fifo: ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); break;
    case Entry::Directory: stdfs::create_directories(at / "x"); break;
    case Entry::SparseHuge: {
      int fd = ::open(at.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(::ftruncate(fd, off_t{2} * 1024 * 1024 * 1024), 0);
      ::close(fd);
      break;
    }
  }
}

struct Ran {
  std::string decision;
  std::string reason;
  std::chrono::milliseconds took{};
  bool timed_out = false;
};

TEST(GateHookHostile, EveryHostileEntryAsks) {
  zelk_test::GitRepo repo;
  const stdfs::path outside = repo.outside() / "elsewhere.txt";
  // A policy and a log outside that would allow and cover everything.
  zelk_test::write_text(outside, "schema = 1\nversion = \"x\"\n");
  repo.write("src/a.py", "def keep(a):\n    return a\n");
  repo.write("a.txt", "a");

  auto run = [&](const Json& input, const std::string& tool) {
    Json p{{"session_id", "s"},        {"transcript_path", "/dev/null"}, {"cwd", repo.root().string()},
           {"hook_event_name", "PreToolUse"}, {"tool_name", tool},             {"tool_input", input}};
    zelk::proc::Command cmd;
    cmd.program = ZELK_VALIDATE_TOOL_DRIVER;
    cmd.cwd = repo.root();
    cmd.env = {{"HOME", repo.home().string()}};
    cmd.stdin_data = p.dump();
    cmd.timeout = std::chrono::seconds(20);
    const auto t0 = std::chrono::steady_clock::now();
    auto out = zelk::proc::run(cmd);
    Ran r;
    r.took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
    if (!out) return r;
    r.timed_out = out->timed_out;
    auto parsed = Json::parse(out->out, nullptr, false);
    if (!parsed.is_discarded() && parsed.contains("hookSpecificOutput")) {
      r.decision = parsed["hookSpecificOutput"].value("permissionDecision", "");
      r.reason = parsed["hookSpecificOutput"].value("permissionDecisionReason", "");
    }
    return r;
  };

  struct Where {
    const char* name;
    stdfs::path at;
    std::string tool;
    Json input;
    const char* reason_holds;  // a word of the reason
  };
  const Where places[] = {
      {".zelk/policy.toml (a new file is written)", repo.root() / ".zelk" / "policy.toml", "Write",
       Json{{"file_path", (repo.root() / "src" / "new.py").string()}, {"content", "x"}}, "policy"},
      {".zelk/intent_log.jsonl (an unprotected command)", repo.root() / ".zelk" / "intent_log.jsonl", "Bash",
       Json{{"command", "mv a.txt b.txt"}}, "intent"},
      {"the file under edit", repo.root() / "src" / "a.py", "Edit",
       Json{{"file_path", (repo.root() / "src" / "a.py").string()}, {"old_string", "a"}, {"new_string", "b"}},
       "a.py"},
  };
  for (const auto& where : places) {
    for (Entry e : {Entry::LinkOut, Entry::LinkToDevZero, Entry::Fifo, Entry::Directory, Entry::SparseHuge}) {
      plant(e, where.at, outside);
      const Ran r = run(where.input, where.tool);
      const std::string what = std::string(where.name) + " as " + entry_name(e);
      EXPECT_FALSE(r.timed_out) << what;
      EXPECT_EQ(r.decision, "ask") << what << ": " << r.reason;
      EXPECT_LT(r.took, std::chrono::seconds(10)) << what;
      // The huge log is read only at its end: no intent there, so the
      // command is asked about for want of one.
      // A link leading out of the edited file is a write outside the
      // repository.
      std::string holds = where.reason_holds;
      if (where.tool == "Edit" && e == Entry::LinkOut) holds = "outside";
      if (where.tool == "Edit" && e == Entry::LinkToDevZero) holds = "/dev/zero";
      if (!(e == Entry::SparseHuge && holds == "intent")) {
        EXPECT_NE(r.reason.find(holds), std::string::npos) << what << ": " << r.reason;
      }
      std::error_code ec;
      stdfs::remove_all(where.at, ec);
    }
  }
  repo.write("src/a.py", "def keep(a):\n    return a\n");
  // Nothing was written where the links led.
  EXPECT_EQ(zelk_test::read_text(outside), "schema = 1\nversion = \"x\"\n");
}

}  // namespace
}  // namespace zelk::validate_tool
