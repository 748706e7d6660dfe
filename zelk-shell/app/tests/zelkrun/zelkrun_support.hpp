#pragma once
// A dispatcher over a real git repository whose HOME is a temporary one, and
// a stand-in `zelk` written per test: a shell script that logs each call and
// answers by its first argument.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <future>

#include <string>

#include "history/history_support.hpp"
#include "zelk_cli/zelk_program.hpp"

namespace zelk_shell {

// True once the lock on `file` can be taken (within 20 s): a helper started
// as `flock FILE sleep ...` holds it until it is killed.
inline bool lock_frees(const stdfs::path& file) {
  auto taken = std::async(std::launch::async, [file] {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    const bool got = fd >= 0 && ::flock(fd, LOCK_EX) == 0;
    if (fd >= 0) ::close(fd);
    return got;
  });
  if (taken.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    std::abort();  // a helper that outlives its group would leave this thread blocked
  }
  return taken.get();
}

class ZelkRun : public HistoryCommands {
 protected:
  ZelkRun() {
    services.context.home = repo.home();
    bin = repo.outside() / "bin";
    stdfs::create_directories(bin);
    use_zelk(bin / "zelk");
  }
  ~ZelkRun() override { zelk_cli::forget_resolved_zelk(); }

  void use_zelk(const stdfs::path& program) {
    services.context.env["ZELK_BIN"] = program.string();
    zelk_cli::forget_resolved_zelk();
  }
  // The stand-in: `--version` prints `version`; every other call is appended
  // to bin/calls (one line, arguments joined by "|") and runs `body` in the
  // working directory it was given.
  void stub(const std::string& body, const std::string& version = "0.19.55") {
    spit(bin / "zelk", "#!/bin/sh\nif [ \"$1\" = --version ]; then echo 'zelk " + version +
                           "'; exit 0; fi\n"
                           "(IFS='|'; echo \"$*\") >> '" +
                           (bin / "calls").string() + "'\n" + body + "\n");
    ::chmod((bin / "zelk").c_str(), 0755);
    zelk_cli::forget_resolved_zelk();
  }
  std::string calls() const { return stdfs::exists(bin / "calls") ? slurp(bin / "calls") : std::string(); }

  zelk_test::GitRepo repo;
  stdfs::path bin;
};

}  // namespace zelk_shell
