// zelk plugin: the installed plugins, skills and MCP servers, and the plugin author's verbs.

#include "cli/app.hpp"
#include "cli/commands/plugin.hpp"

#include <iostream>

#include "cli/commands/reading.hpp"

namespace zelk::app::cmd::plugin {

// Declares the `plugin` verbs and reads the chosen one into the matching plugin_cmd alternative,
// which `run` passes to plugin_cmd::run in one call. Dispatch on the verb thus happens twice: by
// name in the reader and by type behind that call. Verbs with the same arguments share a branch in
// the reader. A verb added to the grammar needs a branch there as well, or it ends as
// unrecognized.
cli::Command declare() {
  using cli::Arg;
  // Shorthand for a required positional. The id is the key the reader looks up, and the value name
  // is what the usage text shows, so the two can change separately.
  auto pos = [](const char* id, const char* value) { return Arg::positional(id).value_name(value).required(); };
  return cli::Command("plugin")
      .about("Plugin marketplace — list / enable / disable installed plugins, skills, and MCP servers under "
             "`~/.zelk/plugins/`. Mirrors the shell's Plugins panel and shares the same `.state.json` file")
      .sub(cli::Command("list")
               .about("List installed plugins, skills, and MCP servers")
               .arg(Arg::flag("json"))
               .arg(Arg::option("kind").value_name("KIND").help(
                   "Only show entries of this kind. One of: plugin|skill|mcp")))
      .sub(cli::Command("rescan").about("Re-scan the install root and print a brief report").arg(Arg::flag("json")))
      .sub(cli::Command("enable")
               .about("Enable a previously disabled entry. `kind` is plugin|skill|mcp")
               .arg(pos("kind", "KIND"))
               .arg(pos("id", "ID")))
      .sub(cli::Command("disable")
               .about("Disable an entry. The shell will skip it on next launch")
               .arg(pos("kind", "KIND"))
               .arg(pos("id", "ID")))
      .sub(cli::Command("new")
               .about("Scaffold a new plugin bundle in ./<name> (id = @scope/name)")
               .arg(pos("id", "ID")))
      .sub(cli::Command("link")
               .about("Symlink a plugin working tree into ~/.zelk/plugins for live dev")
               .arg(pos("dir", "DIR")))
      .sub(cli::Command("keygen")
               .about("Create (or reuse) your dev signing key + trust it locally")
               .arg(Arg::option("publisher")
                        .value_name("PUBLISHER")
                        .required()
                        .help("Publisher label shown next to the verified badge")))
      .sub(cli::Command("sign")
               .about("Sign a bundle — embeds an ed25519 signature in zelk.plugin.json")
               .arg(pos("dir", "DIR")))
      .sub(cli::Command("verify")
               .about("Verify a bundle the way the desktop shell will at scan time")
               .arg(pos("dir", "DIR")))
      .sub(cli::Command("trust")
               .about("Trust a publisher's public key (base64, 32-byte ed25519)")
               .arg(Arg::option("publisher").value_name("PUBLISHER").required())
               .arg(Arg::option("public_key").value_name("PUBLIC_KEY").required()))
      .subcommand_required();
}

Result<Plugin> read(const cli::Matches& m) {
  const cli::Matches* sub = m.sub();
  // The grammar already requires a subcommand; this guards the dereferences of `sub` below.
  if (!sub) return fail("a subcommand is required but one was not provided");
  const std::string& name = m.sub_name();
  using reading::text;
  Plugin r;
  if (name == "list") {
    // `kind` is an optional filter: absent means none was given. The words plugin, skill and mcp
    // are not checked here, so another word reaches the command as typed.
    r.command = plugin_cmd::List{.json = sub->flag("json"), .kind = sub->opt_text("kind")};
  } else if (name == "rescan") {
    r.command = plugin_cmd::Rescan{.json = sub->flag("json")};
  } else if (name == "enable" || name == "disable") {
    // Both verbs take the same two values, so they are read once and the name then picks the type.
    // Kind is taken before id, so a failure on kind is the one reported.
    std::string kind;
    ZELK_TAKE(kind, text(*sub, "kind"));
    std::string id;
    ZELK_TAKE(id, text(*sub, "id"));
    if (name == "enable") r.command = plugin_cmd::Enable{kind, id};
    else r.command = plugin_cmd::Disable{kind, id};
  } else if (name == "new") {
    // The scoped form from the help, @scope/name, is not taken apart here; the id goes on whole.
    std::string id;
    ZELK_TAKE(id, text(*sub, "id"));
    r.command = plugin_cmd::New{id};
  } else if (name == "link" || name == "sign" || name == "verify") {
    // Link, sign and verify each take one directory, kept as text: a relative path is not resolved
    // and its existence is not tested here.
    std::string dir;
    ZELK_TAKE(dir, text(*sub, "dir"));
    if (name == "link") r.command = plugin_cmd::Link{dir};
    else if (name == "sign") r.command = plugin_cmd::Sign{dir};
    else r.command = plugin_cmd::Verify{dir};
  } else if (name == "keygen") {
    std::string publisher;
    // A required option and not a positional, but read by the same call, since lookup goes by id
    // alone.
    ZELK_TAKE(publisher, text(*sub, "publisher"));
    r.command = plugin_cmd::Keygen{publisher};
  } else if (name == "trust") {
    std::string publisher;
    ZELK_TAKE(publisher, text(*sub, "publisher"));
    std::string key;
    // The id has an underscore and must match the grammar exactly. The key stays base64 text;
    // decoding and the length check are not done in this reader.
    ZELK_TAKE(key, text(*sub, "public_key"));
    r.command = plugin_cmd::Trust{publisher, key};
  } else {
    // The outer test covers all the verbs declared above, so this answers a name that the grammar
    // gained without a branch here.
    return unrecognized_subcommand(name);
  }
  return r;
}

Exit run(Context& ctx, const cli::Matches& m) {
  auto record = read(m);
  if (!record) return Exit::error(record.error().message);
  // The braces fill the output settings by position: the two streams first, then their colour
  // switches in the same order. Swapped switches would still compile and put colour codes on the
  // wrong stream.
  auto done = plugin_cmd::run(record->command, ctx.process,
                              {std::cout, std::cerr, ctx.colour_stdout, ctx.colour_stderr});
  // Both streams are flushed before the result becomes an exit, so the command's own output comes
  // ahead of an error message.
  std::cout.flush();
  std::cerr.flush();
  return Exit::error_or_success(done);
}

}  // namespace zelk::app::cmd::plugin
