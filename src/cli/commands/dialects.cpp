// zelk dialects.

#include "cli/app.hpp"
#include "cli/commands/dialects.hpp"

#include <fmt/format.h>

#include <iostream>

#include <nlohmann/json.hpp>

#include "history/readers/dialects.hpp"
#include "history/readers/manifest.hpp"
#include "zelk/json.hpp"

namespace zelk::app::cmd::dialects {

// Lists the history dialects found for this process, as aligned text or, with --json, as an array
// of objects. The reader turns the flag into a record; run fetches the dialects once and prints
// them in the order they came. Manifest errors go to standard error, so the JSON on standard
// output stays parseable.
cli::Command declare() {
  using cli::Arg;
  return cli::Command("dialects")
      .about("Which agent CLIs Zelk can read history from, and why one is missing.\n\n"
             "Four are built in. Any other agent is a manifest in `~/.zelk/dialects/` — a JSON file naming "
             "where that CLI keeps its transcripts and how to recognise a prompt in them. See "
             "docs/AGENT_PLUGINS.md.")
      .arg(Arg::flag("json").help("Emit the table as JSON"));
}

Result<Dialects> read(const cli::Matches& m) {
  Dialects r;
  r.json = m.flag("json");
  return r;
}

Exit run(Context& ctx, const cli::Matches& m) {
  auto record = read(m);
  if (!record) return Exit::error(record.error().message);
  const auto all = history::dialects(ctx.process);
  // A manifest that could not be used is named on standard error, so a
  // listing without it says why.
  for (const std::string& line : history::manifest::discover(ctx.process).errors) std::cerr << line << "\n";
  if (record->json) {
    Json rows = Json::array();
    for (const auto& d : all) {
      const auto root = d->root();
      Json row = Json::object();
      row["id"] = d->id();
      row["display"] = d->display();
      // A dialect without a root still gets its row, with root null and installed false, so each
      // object has the same keys.
      row["root"] = root ? Json(root->string()) : Json(nullptr);
      row["installed"] = root.has_value();
      rows.push_back(std::move(row));
    }
    std::cout << json::dump_pretty(rows) << "\n";
    return Exit::success();
  }
  for (const auto& d : all) {
    const auto root = d->root();
    // The id is padded to 10 columns and the display name to 12; longer values are not cut and
    // push the rest of the row right.
    std::cout << fmt::format("{:<10} {:<12} {}\n", d->id(), d->display(),
                             root ? root->string() : std::string("(not on this machine)"));
  }
  return Exit::success();
}

}  // namespace zelk::app::cmd::dialects
