// The dispatch of `zelk node` and the bodies of list and reflog.

#include "node/node_cmd/node_cmd.hpp"

#include <iomanip>
#include <sstream>

#include "node/node_cmd/style.hpp"
#include "node/node_bridge/bridge.hpp"
#include "node/node_mirror/mirror.hpp"
#include "node/node_pins/pins.hpp"
#include "node/node_report/cloud_report.hpp"
#include "cloud/cloud_endpoint/cloud_endpoint.hpp"
#include "config/config.hpp"
#include "zelk/proc.hpp"
#include "zelk/version.hpp"
#include "node/node_reflog/reflog.hpp"
#include "node/node_store/node_store.hpp"
#include "zelk/fs.hpp"
#include "zelk/json.hpp"

namespace zelk::node_cmd {

namespace stdfs = std::filesystem;

namespace {

// Gives the data directory a subcommand works in, taken from the flag or HOME, and creates it, so
// list, reflog, mirror and bridge also work on a first run: list then reports an empty directory
// instead of failing. A creation error comes back with its message alone.
Result<stdfs::path> data_dir_made(const std::optional<std::string>& given, const repo::Context& context) {
  stdfs::path root = node_store::resolve_data_dir(given, context.var("HOME"));
  if (auto made = fs::create_directories(root, true); !made) return fail(made.error().message);
  return root;
}

// Short form of an object id for the human output: its first ten characters, or the whole id if it
// is shorter, since substr clamps. The zero id stands for the absent side of a create or a delete
// and is shown as a symbol.
std::string shown_id(const std::string& id) { return id == node_store::kZeroId ? "∅" : id.substr(0, 10); }

}  // namespace

// Must be kept in step with the chain of tests in run. A type added to NodeSubcommands compiles
// without being named here and then answers false.
bool built(const NodeSubcommands& command) {
  return std::holds_alternative<Serve>(command) || std::holds_alternative<List>(command) ||
         std::holds_alternative<Reflog>(command) || std::holds_alternative<Token>(command) ||
         std::holds_alternative<Tokens>(command) || std::holds_alternative<Revoke>(command) ||
         std::holds_alternative<VerifyLog>(command) || std::holds_alternative<Mirror>(command) ||
         std::holds_alternative<Bridge>(command) || std::holds_alternative<InstallHelper>(command) ||
         std::holds_alternative<Report>(command);
}

// Picks the body by the alternative the variant holds. At most one test can match and each match
// returns, so the order of the tests does not matter. The compiler does not check that the chain
// is complete; a type without a branch falls through to the last line.
Result<void> run(const NodeSubcommands& command, const repo::Context& context, Streams streams) {
  if (auto* s = std::get_if<Serve>(&command)) return serve(*s, context, streams);
  if (auto* s = std::get_if<List>(&command)) return list(*s, context, streams);
  if (auto* s = std::get_if<Reflog>(&command)) return reflog(*s, context, streams);
  if (auto* s = std::get_if<Token>(&command)) return token(*s, context, streams);
  if (auto* s = std::get_if<Tokens>(&command)) return tokens(*s, context, streams);
  if (auto* s = std::get_if<Revoke>(&command)) return revoke(*s, context, streams);
  if (auto* s = std::get_if<Mirror>(&command)) return mirror(*s, context, streams);
  if (auto* s = std::get_if<Bridge>(&command)) return bridge(*s, context, streams);
  if (auto* s = std::get_if<Report>(&command)) return report(*s, context, streams);
  if (auto* s = std::get_if<InstallHelper>(&command)) {
    std::error_code ec;
    // The link in /proc names the executable itself, whatever name or PATH entry it was started
    // by. The error_code form turns a failed read into a returned error instead of an exception.
    auto exe = stdfs::read_symlink("/proc/self/exe", ec);
    if (ec) return fail("cannot locate the running zelk binary: " + ec.message());
    return install_helper(*s, context, exe, streams);
  }
  if (auto* s = std::get_if<VerifyLog>(&command)) {
    // Translates the parsed flags and the program context into what the verifier takes. Clock and
    // fetch go in as callables, so the verifier reads neither from a global.
    node_pins::VerifyOptions options;
    options.url = s->url;
    options.expect_key = s->expect_key;
    options.pin = s->pin;
    // The flag is negative and the option positive, so leaving out --no-pin-check keeps the check
    // on.
    options.pin_check = !s->no_pin_check;
    if (s->pins_file) options.pins_file = stdfs::path(*s->pins_file);
    node_pins::VerifyContext vc;
    vc.home = context.var("HOME");
    vc.insecure_var = context.var("ZELK_REMOTE_INSECURE");
    // Holds the context by reference, which is sound because vc is a local of this call and the
    // context outlives it.
    vc.now = [&context] { return static_cast<std::int64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                                               context.now().time_since_epoch())
                                                               .count()); };
    vc.fetch = node_pins::http_fetch;
    return node_pins::run_verify_log(options, vc, streams.out, streams.colour);
  }
  return fail("this node subcommand is not built yet");
}

// Builds the environment that mirror and bridge hand to their operations. Its closures refer to
// the context and the error stream, so the returned value must not be used after either is gone.
static node_mirror::Env mirror_env(const repo::Context& context, Streams streams) {
  node_mirror::Env env;
  env.now = [&context] {
    return static_cast<std::int64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(context.now().time_since_epoch()).count());
  };
  env.path_var = context.var("PATH");
  // Binds the stream itself, not the Streams parameter. That parameter is a copy that ends with
  // this function, and a reference to it would dangle in the returned closure.
  env.warn = [&err = streams.err](const std::string& line) { err << line << "\n"; };
  return env;
}

Result<void> mirror(const Mirror& m, const repo::Context& context, Streams streams) {
  auto data_dir = [](const auto& sub) { return sub.data_dir; };
  // One generic lambda serves the four inner commands because each has a data_dir field. A new
  // alternative without that field stops the build here.
  std::optional<std::string> given = std::visit(data_dir, m.command);
  stdfs::path root;
  ZELK_TAKE(root, data_dir_made(given, context));
  // Opened from the directory alone; serve is the body that also passes a signing key and access
  // settings.
  node_store::NodeStore store(root);
  auto env = mirror_env(context, streams);
  bool c = streams.colour;
  if (auto* a = std::get_if<MirrorAdd>(&m.command)) return node_mirror::add(store, a->upstream, a->id, a->no_fetch, env, streams.out, c);
  if (std::get_if<MirrorList>(&m.command)) return node_mirror::list(store, env, streams.out, c);
  if (auto* y = std::get_if<MirrorSync>(&m.command)) return node_mirror::sync(store, y->id, y->all, env, streams.out, c);
  // After the three tests above only MirrorRemove is left. If a fifth alternative were added
  // without its own test, std::get would throw here.
  const auto& r = std::get<MirrorRemove>(m.command);
  return node_mirror::remove(store, r.id, streams.out, c);
}

// Follows the same path as mirror: find the data directory, make it, open the store, then dispatch
// on the inner command. It shares mirror_env, so warnings go to the error stream here too.
Result<void> bridge(const Bridge& b, const repo::Context& context, Streams streams) {
  std::optional<std::string> given = std::visit([](const auto& sub) { return sub.data_dir; }, b.command);
  stdfs::path root;
  ZELK_TAKE(root, data_dir_made(given, context));
  node_store::NodeStore store(root);
  auto env = mirror_env(context, streams);
  bool c = streams.colour;
  if (auto* a = std::get_if<BridgeAdd>(&b.command))
    return node_bridge::add(store, a->id, a->downstream, a->no_push, env, streams.out, c);
  if (std::get_if<BridgeList>(&b.command)) return node_bridge::list(store, env, streams.out, c);
  if (auto* y = std::get_if<BridgeSync>(&b.command)) return node_bridge::sync(store, y->id, y->all, env, streams.out, c);
  // The last alternative is taken without a test, so a new bridge command needs its branch above
  // this line.
  return node_bridge::remove(store, std::get<BridgeRemove>(b.command).id, streams.out, c);
}

// Only resolves the data directory and does not create it, unlike the bodies that use
// data_dir_made. Host name and cloud address are passed as callables, so the program run and the
// config load in them wait until the report asks.
Result<void> report(const Report& s, const repo::Context& context, Streams streams) {
  stdfs::path root = node_store::resolve_data_dir(s.data_dir, context.var("HOME"));
  // Filled by position. The first three fields are optional strings, so swapping two of them would
  // still compile and send the wrong value.
  node_report::ReportOptions options{s.name, s.url, s.cloud, s.full, s.dry_run};
  node_report::ReportContext rc;
  rc.now = [&context] {
    return static_cast<std::int64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(context.now().time_since_epoch()).count());
  };
  rc.version = std::string(zelk::kVersion);
  rc.hostname_var = context.var("HOSTNAME");
  // Asks the `hostname` program found on PATH. A missing program, a failed run and blank output
  // all give nullopt, which leaves the choice of another name to the caller.
  rc.hostname = [&context]() -> std::optional<std::string> {
    proc::Command cmd;
    auto found = proc::which("hostname", context.var("PATH"));
    if (!found) return std::nullopt;
    cmd.program = found->string();
    // Bounds the wait, so a program that hangs cannot hold up the report.
    cmd.timeout = std::chrono::seconds(10);
    auto out = proc::run(cmd);
    if (!out) return std::nullopt;
    // The output normally ends in a newline, so white space is cut from both ends. The cast to
    // unsigned char is needed because isspace is undefined for negative char values.
    std::string name = json::utf8_lossy(out->out);
    while (!name.empty() && std::isspace(static_cast<unsigned char>(name.back()))) name.pop_back();
    while (!name.empty() && std::isspace(static_cast<unsigned char>(name.front()))) name.erase(name.begin());
    if (name.empty()) return std::nullopt;
    return name;
  };
  // Returns the cloud origin and an optional token. An address from the command line comes first;
  // the environment and config are asked for an origin only without one. The flag is copied into
  // the closure, the context is referred to.
  rc.cloud = [&context, cloud = s.cloud]() -> Result<std::pair<std::string, std::optional<std::string>>> {
    // True for an empty string as well, so --cloud with only spaces counts as not given.
    auto blank = [](const std::string& t) { return t.find_first_not_of(" \t\r\n") == std::string::npos; };
    if (cloud && !blank(*cloud)) {
      std::string origin = *cloud;
      // The blank test above guarantees that both searches find a character. With " host// " the
      // front cut gives "host// ", the end cut "host//", and the loop then drops both slashes to
      // leave "host".
      origin.erase(0, origin.find_first_not_of(" \t\r\n"));
      origin.erase(origin.find_last_not_of(" \t\r\n") + 1);
      while (!origin.empty() && origin.back() == '/') origin.pop_back();
      // For a given address the token can come from this variable only, and a blank value is
      // treated as unset.
      std::optional<std::string> token = context.var("ZELK_CLOUD_TOKEN");
      if (token && blank(*token)) token.reset();
      // A configured token never goes to an address given on the command line.
      return std::pair{origin, token};
    }
    auto config = config::ConfigDerudur::load(context);
    auto origin = cloud_endpoint::origin(context, config.cloud_url);
    if (!origin) return fail("not connected to a cloud — run `zelk connect`, or pass --cloud <url>");
    return std::pair{*origin, cloud_endpoint::token(context, config.cloud_api_token)};
  };
  return node_report::run_report(root, options, rc, streams.out, streams.colour);
}

Result<void> list(const List& s, const repo::Context& context, Streams streams) {
  stdfs::path root;
  ZELK_TAKE(root, data_dir_made(s.data_dir, context));
  node_store::NodeStore store(root);
  auto repos = store.list();
  bool c = streams.colour;
  // An empty node is a normal state, so it gets a message and a successful result.
  if (repos.empty()) {
    streams.out << style::yellow(c, "•") << " no repos hosted under " << root.string() << "\n";
    return {};
  }
  streams.out << style::cyan(c, "◆") << " " << repos.size() << " repo(s) under " << root.string() << ":\n";
  for (const auto& r : repos) streams.out << "  → " << r << "\n";
  return {};
}

// Prints the signed log of one repository and checks its chain. The two output forms differ in
// order: JSON prints first and checks afterwards, the table checks first and prints only a chain
// that holds.
Result<void> reflog(const Reflog& s, const repo::Context& context, Streams streams) {
  stdfs::path root;
  ZELK_TAKE(root, data_dir_made(s.data_dir, context));
  node_store::NodeStore store(root);
  auto path = store.repo_path(s.id);
  // The path must be tested before it is dereferenced below. An id without a path and a repository
  // that does not exist give the same message.
  if (!path || !store.exists(s.id)) return fail("no repo '" + s.id + "' hosted under " + root.string());
  std::vector<node_reflog::SignedRefEntry> entries;
  ZELK_TAKE(entries, node_reflog::read_entries(*path));
  bool c = streams.colour;
  auto& out = streams.out;
  if (s.json) {
    for (const auto& e : entries) out << node_reflog::to_json_line(e) << "\n";
    // Flushed before the check, so a reader of the JSON has the entries even when the chain is
    // broken; the break then shows in the returned error.
    out.flush();
    auto verified = node_reflog::verify_chain(entries, s.id);
    if (!verified) return std::unexpected(verified.error());
    return {};
  }
  // Handled before the summary, which would otherwise end in a signer line with no names. JSON
  // mode has already returned and prints no line for an empty log.
  if (entries.empty()) {
    out << style::yellow(c, "•") << " repo " << s.id << " has no ref-log yet (no pushes recorded)\n";
    return {};
  }
  node_reflog::ChainSummary summary;
  ZELK_TAKE(summary, node_reflog::verify_chain(entries, s.id));
  for (const auto& e : entries) {
    // The zero id on the old side means the ref did not exist before, on the new side that it is
    // gone. The old side is tested first, so an entry with both zero reads as a create.
    std::string kind = e.old_id == node_store::kZeroId ? "create" : e.new_id == node_store::kZeroId ? "delete" : "update";
    // A new stream for each row keeps the alignment right: std::setw lasts for one field, but
    // std::left stays on. On a shared stream the second row's number would be left-aligned.
    std::ostringstream row;
    row << "  " << std::setw(3) << e.seq << "  " << std::left << std::setw(7) << kind << " " << e.ref << "  "
        << shown_id(e.old_id) << ".." << shown_id(e.new_id);
    out << row.str() << "\n";
  }
  out << "\n  " << style::green(c, "✓") << " " << summary.count << " signed update(s), chain verified\n";
  std::string signers;
  for (const auto& k : summary.signers) signers += (signers.empty() ? "" : ", ") + k;
  out << "  " << style::dim(c, "•") << " signed by " << signers << "\n";
  out << "  " << style::dim(c, "•") << " head refs:\n";
  for (const auto& [ref, id] : summary.refs) out << "      " << ref << " " << shown_id(id) << "\n";
  return {};
}

}  // namespace zelk::node_cmd

namespace zelk::node_cmd {

// Places a link named git-remote-zelk to this binary. Git runs the program git-remote-<scheme> for
// a URL with that scheme, which fixes the name and makes PATH matter.
Result<void> install_helper(const InstallHelper& s, const repo::Context& context, const stdfs::path& program,
                            Streams streams) {
  bool c = streams.colour;
  auto& out = streams.out;
  std::error_code ec;
  // Resolves links first, so the helper points at the real file and the default directory is the
  // real one. If that fails, the path is used as given.
  stdfs::path exe = stdfs::canonical(program, ec);
  if (ec) exe = program;
  stdfs::path dir = s.dir ? stdfs::path(*s.dir) : exe.parent_path();
  if (dir.empty()) return fail("cannot determine the directory containing the zelk binary");
  if (!stdfs::is_directory(dir, ec)) return fail("target directory does not exist: " + dir.string());
  stdfs::path helper = dir / "git-remote-zelk";
  // Looks at the entry itself and does not follow it, so a dangling link counts as present. With
  // plain status it would seem absent, and creating the new link would then fail.
  auto st = stdfs::symlink_status(helper, ec);
  bool present = !ec && stdfs::exists(st);
  // Closing hints shared by the two successful endings. It reuses the outer ec as scratch space,
  // so it must run only after the caller has finished with that value.
  auto notices = [&] {
    stdfs::path want = stdfs::canonical(dir, ec);
    if (ec) want = dir;
    bool on_path = false;
    if (auto path = context.var("PATH")) {
      std::string_view rest = *path;
      while (true) {
        auto colon = rest.find(':');
        std::string entry(rest.substr(0, colon));
        std::error_code e2;
        // Both sides are resolved, so an entry that reaches the directory through a symlink still
        // matches. An empty entry, as between the colons of "/a::/b", means the current directory.
        // Entries that cannot be resolved are skipped.
        auto canon = stdfs::canonical(entry.empty() ? "." : entry, e2);
        if (!e2 && canon == want) on_path = true;
        // Has to come before the prefix is removed: npos plus one wraps to zero, nothing would be
        // cut and the loop would not end.
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
      }
    }
    if (!on_path) {
      out << "  " << style::yellow(c, "!") << " " << dir.string()
          << " is not on your PATH — add it so git can find the helper:\n";
      out << style::dim(c, "      export PATH=\"" + dir.string() + ":$PATH\"") << "\n";
    }
    out << "  " << style::dim(c, "→") << style::dim(c, " test it: git clone zelk://<host>/<repo-id>") << "\n";
  };
  // Without --force whatever stands there is kept and the result is success, so the command can be
  // repeated.
  if (present && !s.force) {
    std::string what = "existing binary";
    if (stdfs::is_symlink(st)) what = "symlink → " + stdfs::read_symlink(helper, ec).string();
    out << "  " << style::green_bold(c, "✓") << " git-remote-zelk already installed at " << helper.string() << " ("
        << what << ")\n";
    notices();
    return {};
  }
  if (present) {
    // Creating a symlink does not overwrite, so the old entry goes first. For a link this removes
    // the link and leaves its target alone.
    stdfs::remove(helper, ec);
    if (ec) return fail("cannot replace " + helper.string() + ": " + ec.message());
  }
  stdfs::create_symlink(exe, helper, ec);
  if (ec) return fail("cannot create symlink " + helper.string() + " → " + exe.string() + ": " + ec.message());
  out << "  " << style::green_bold(c, "✓") << " installed git-remote-zelk → " << exe.string() << "\n";
  out << style::dim(c, "      " + helper.string()) << "\n";
  notices();
  return {};
}

}  // namespace zelk::node_cmd
