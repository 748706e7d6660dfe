// zelk bundle: the nested set (export, import) is read here from the words after the command,
// then handed to the meaning-bundle body.

#include <cstdio>
#include <sstream>

#include "cli/app.hpp"
#include "cli/commands/bundle.hpp"
#include "cli/commands/nested_words.hpp"
#include "cli/commands/process_edge.hpp"
#include "meta/meta_bundle/meta_bundle.hpp"

namespace zelk::app::cmd::bundle {

namespace {

// Exports the repository's meaning to a bundle file, or imports one, by parsing in two stages. The
// outer command from `declare` only collects the words after `bundle`; `run` then parses them
// against the grammar in `nested`, which knows the two verbs and their options. The chosen body
// writes into string buffers, which are printed once it has returned. This text is shared by both
// grammars so that their descriptions agree.
constexpr std::string_view kAbout =
    "Portable signed meaning bundle — pack intent + goals + commit provenance into one JSON file "
    "that imports into any clone, verifiable offline. export / import";

cli::Command nested() {
  using cli::Arg;
  return cli::Command("bundle")
      .about(std::string(kAbout))
      .sub(cli::Command("export")
               .about("Pack the repo's meaning (intent log + goal ledger + the commit list it attaches to) into one "
                      "signed JSON file, verifiable offline on any clone. Default output: `zelk-meaning-bundle.json`")
               .arg(Arg::option("output").value_name("OUTPUT")
                        .help("Where to write the bundle. Default: zelk-meaning-bundle.json"))
               .arg(Arg::option("range").value_name("RANGE")
                        .help("Commit range to manifest — `A..B`, a single revision (all reachable from it), or omit "
                              "for all reachable from HEAD"))
               .arg(Arg::flag("json")))
      .sub(cli::Command("import")
               .about("Verify a bundle's signature offline and report its contents. With `--apply`, merge the meaning "
                      "into this clone (dedup intent rows, upsert goals by newest `updated_at`)")
               .arg(Arg::positional("input").required().value_name("INPUT").help("Path to the bundle file to import"))
               .arg(Arg::flag("apply").help("Merge the verified meaning into this clone. Without it, verify and report "
                                            "only — nothing is written"))
               .arg(Arg::flag("json")))
      .subcommand_required();
}

}  // namespace

// The remaining words are taken as they come, so options such as `--range` are not known at this
// stage and are checked only by the nested grammar.
cli::Command declare() {
  return cli::Command("bundle").about(std::string(kAbout)).help_when_bare().rest();
}

Result<Bundle> read(const cli::Matches& m) {
  Bundle r;
  r.args = m.texts("args");
  return r;
}

Exit run(Context& ctx, const cli::Matches& m) {
  auto parsed = nested_words::parse(ctx, m, nested());
  // The error here is already an `Exit`, so it is returned as it is instead of being built from a
  // message.
  if (!parsed) return parsed.error();
  // Two levels are needed: `g` tells which verb was chosen, and `s` holds that verb's own
  // arguments.
  const cli::Matches& g = parsed->command();
  const cli::Matches& s = parsed->verb();
  namespace mb = zelk::meta::meta_bundle;
  std::ostringstream out, err;
  Result<void> done;
  // The nested grammar requires a subcommand and declares just two, so anything other than
  // `export` is `import`. A third verb would need its own branch, or it would run as an import.
  if (g.sub_name() == "export") {
    mb::ExportCommand c{s.opt_text("output"), s.opt_text("range"), s.flag("json")};
    done = mb::run_export(ctx.process, c, out, term::Paint{ctx.colour_stdout});
  } else {
    mb::ImportCommand c{s.text("input"), s.flag("apply"), s.flag("json")};
    done = mb::run_import(ctx.process, c, out, err, term::Paint{ctx.colour_stdout});
  }
  // The buffers are printed even when the body failed, so partial output and warnings are still
  // seen, with standard output written first.
  process_edge::write_stdout(out.str());
  std::fputs(err.str().c_str(), stderr);
  return Exit::error_or_success(done);
}

}  // namespace zelk::app::cmd::bundle
