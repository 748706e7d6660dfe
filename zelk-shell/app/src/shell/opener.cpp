/*
 * Opens a URL for the page by running xdg-open, after checking the argument's type, that no
 * program was chosen, and that the configured scope allows the address. Refusals are answered at
 * once; the run itself happens in a spawned task that answers when the process has ended.
 */
#include "shell/opener.hpp"

#include <chrono>

#include <fmt/format.h>

#include "context/config.hpp"
#include "zelk/proc.hpp"

namespace zelk_shell::opener {

bool answer(const std::string& command, const zelk::Json& args, const Spawn& spawn, const Answer& done) {
  if (command != "open_url") return false;
  auto url = args.is_object() ? args.find("url") : args.end();
  if (!args.is_object() || url == args.end() || !url->is_string()) {
    done(false, zelk::Json("invalid args `url` for command `plugin:opener|open_url`: expected a string"));
    return true;
  }
  // The page names a URL only, never the program that opens it.
  if (auto with = args.find("with"); with != args.end() && !with->is_null()) {
    done(false, zelk::Json("Not allowed to open with a chosen program"));
    return true;
  }
  std::string target = url->get<std::string>();
  // The scope is checked before the task is spawned, and the task gets the very string that was
  // checked.
  if (!context::opener_allows(target)) {
    done(false, zelk::Json(fmt::format("Not allowed to open url {}", target)));
    return true;
  }
  spawn([target = std::move(target), done] {
    zelk::proc::Command c;
    c.program = "xdg-open";
    c.args = {target};
    c.timeout = std::chrono::seconds(30);
    auto ran = zelk::proc::run(c);
    // Two failures are told apart: the program could not be run to its end, or it ended with an
    // unsuccessful status, which the second text names.
    if (!ran) return done(false, zelk::Json(fmt::format("the url could not be opened: {}", ran.error().message)));
    if (!ran->success())
      return done(false, zelk::Json(fmt::format("the url could not be opened: xdg-open ended with status {}",
                                                ran->exit_code)));
    done(true, zelk::Json(nullptr));
  });
  return true;
}

}  // namespace zelk_shell::opener
