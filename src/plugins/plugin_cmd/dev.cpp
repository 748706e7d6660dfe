// zelk plugin new / link / keygen / sign / verify / trust.

#include "plugins/plugin_cmd/dev.hpp"

#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "zelk/crypto.hpp"
#include "zelk/fs.hpp"
#include "zelk/json.hpp"
#include "zelk/paint.hpp"
#include "zelk_attestation/keyfile.hpp"
#include "zelk_plugin_sign/plugin_sign.hpp"

namespace zelk::plugin_cmd {

namespace stdfs = std::filesystem;

// Splits at the first slash: "@acme/my-tool" gives the scope "@acme", with its '@', and the name
// "my-tool". A second slash lands in the name and fails the kebab check there, so the name is
// always a single path component. The scope is checked only for the '@' and at least one character
// after it.
Result<ScopeName> split_id(std::string_view id) {
  const auto slash = id.find('/');
  if (slash == std::string_view::npos) return fail(fmt::format("plugin id `{}` must look like @scope/name", id));
  const std::string_view scope = id.substr(0, slash), name = id.substr(slash + 1);
  if (scope.size() < 2 || scope[0] != '@') return fail(fmt::format("plugin id `{}` must start with an @scope", id));
  const bool kebab = !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
  });
  if (!kebab) return fail(fmt::format("plugin name `{}` must be lowercase kebab-case (a-z, 0-9, -)", name));
  return ScopeName{std::string(scope), std::string(name)};
}

// Turns each dash into a space and raises the first letter of each piece, so "my-tool" becomes "My
// Tool". Empty pieces are kept: "a--b" becomes "A  B" with two spaces.
std::string humanize(std::string_view name) {
  std::string out;
  std::size_t start = 0;
  while (true) {
    const auto dash = name.find('-', start);
    std::string piece(name.substr(start, dash == std::string_view::npos ? std::string_view::npos : dash - start));
    if (!piece.empty() && piece[0] >= 'a' && piece[0] <= 'z') piece[0] = static_cast<char>(piece[0] - 'a' + 'A');
    if (start != 0) out += ' ';
    out += piece;
    if (dash == std::string_view::npos) break;
    start = dash + 1;
  }
  return out;
}

// The one place that decides where the key lives, so keygen and sign use the same file. An empty
// HOME is refused like an unset one, because joining onto it would give a relative path.
Result<stdfs::path> signing_key_path(const repo::Context& context) {
  if (!context.home || context.home->empty())
    return fail("HOME is not set \u2014 refusing to keep a plugin signing key under the working directory");
  return *context.home / ".zelk" / "plugin-signing.key";
}

namespace dev {

namespace {

// Relative paths are resolved against the context's directory, not the process's own, which may
// differ.
stdfs::path absolute_in(const repo::Context& context, const stdfs::path& p) {
  return p.is_absolute() ? p : context.cwd / p;
}

// Without a default path the result is an empty store rather than an error, so verify can still
// run and report on a bundle. trust_key has to fail in the same case, since it has nowhere to
// write.
Result<zelk_plugin_sign::TrustStore> load_store(const repo::Context& context) {
  auto path = zelk_plugin_sign::TrustStore::default_path(context.home);
  if (!path) return zelk_plugin_sign::TrustStore{};
  return zelk_plugin_sign::TrustStore::load(*path);
}

// The shared last step of keygen and trust. The stored entry is returned because both print the
// key id from it.
Result<zelk_plugin_sign::TrustedKey> trust_key(const repo::Context& context,
                                               const zelk_attestation::VerifyingKey& key, std::string_view publisher) {
  auto path = zelk_plugin_sign::TrustStore::default_path(context.home);
  if (!path) return fail("HOME is not set \u2014 there is no trust store to add the key to");
  return zelk_plugin_sign::TrustStore::add_to(*path, key, std::string(publisher));
}

// Doubled braces are how fmt writes a literal brace; each single pair takes the next argument, so
// the arguments must stay in the order of the fields. The top-level "name" gets the display form,
// while the slash command's "id" gets the plain kebab-case name that worker_text also uses for its
// event.
std::string manifest_text(std::string_view id, std::string_view name, std::string_view display,
                          std::string_view publisher) {
  using json::quote;
  // The layout keeps `engines` and the two arrays on one line each; every
  // inserted value is a JSON string literal, so no id or publisher text can
  // break out of its place.
  return fmt::format(
      "{{\n"
      "  \"schema\": \"https://schemas.zelk.dev/schemas/plugin@1\",\n"
      "  \"id\": {},\n"
      "  \"name\": {},\n"
      "  \"version\": \"0.1.0\",\n"
      "  \"publisher\": {},\n"
      "  \"engines\": {{ \"zelk\": \">=0.17.0\" }},\n"
      "  \"description\": {},\n"
      "  \"entry\": \"worker.js\",\n"
      "  \"capabilities\": [\"ui:toast\"],\n"
      "  \"activationEvents\": [\"onStartup\"],\n"
      "  \"contributes\": {{\n"
      "    \"slashCommands\": [\n"
      "      {{\n"
      "        \"id\": {},\n"
      "        \"title\": {},\n"
      "        \"description\": {}\n"
      "      }}\n"
      "    ]\n"
      "  }}\n"
      "}}\n",
      quote(id), quote(display), quote(publisher), quote(fmt::format("Describe what {} does.", id)), quote(name),
      quote(display), quote(fmt::format("Say hello from {}", id)));
}

std::string worker_text(std::string_view id, std::string_view name) {
  using json::quote;
  // The id travels into the script only as JSON string literals, which are
  // also JavaScript string literals; the header comment gets it without line
  // breaks so it cannot end the comment.
  std::string comment_id(id);
  // split_id checks the characters of the name only, so a line break in the scope could get this
  // far.
  std::erase_if(comment_id, [](char c) { return c == '\n' || c == '\r'; });
  // The generated script answers the host's hello with its plugin id, then waits for its slash
  // event, which for "@acme/my-tool" is "slash/my-tool". Each call gets a new id and parks its
  // promise in `pending`; the result with the same id settles the promise and removes the entry,
  // so a repeated or unknown result is ignored.
  return fmt::format(
      "// {} \u2014 logic sandbox (the manifest `entry`).\n"
      "//\n"
      "// Runs as a blob Worker against the raw Zelk bridge protocol: no DOM,\n"
      "// and the desktop window framework's IPC is not available \u2014 postMessage to the host is the only channel, and\n"
      "// every call is checked against the capabilities in zelk.plugin.json.\n"
      "\n"
      "const V = 1; // BRIDGE_PROTOCOL_VERSION\n"
      "const PLUGIN_ID = {};\n"
      "const SLASH_EVENT = {};\n"
      "let nextId = 1;\n"
      "const pending = new Map();\n"
      "\n"
      "function call(method, args, target) {{\n"
      "  const id = String(nextId++);\n"
      "  return new Promise((resolve, reject) => {{\n"
      "    pending.set(id, {{ resolve, reject }});\n"
      "    postMessage({{ v: V, kind: \"call\", id, method, target, args }});\n"
      "  }});\n"
      "}}\n"
      "\n"
      "self.onmessage = (e) => {{\n"
      "  const env = e.data;\n"
      "  if (!env || typeof env !== \"object\") return;\n"
      "  if (env.kind === \"handshake/hello\") {{\n"
      "    postMessage({{ v: V, kind: \"handshake/ready\", pluginId: PLUGIN_ID, sdkVersion: \"0.1.0-raw\" }});\n"
      "  }} else if (env.kind === \"result\") {{\n"
      "    const p = pending.get(env.id);\n"
      "    if (!p) return;\n"
      "    pending.delete(env.id);\n"
      "    if (env.ok) p.resolve(env.value);\n"
      "    else p.reject(new Error(env.error?.message ?? \"call failed\"));\n"
      "  }} else if (env.kind === \"event\" && env.event === SLASH_EVENT) {{\n"
      "    call(\"ui.toast\", {{ message: {} }}).catch(() => {{}});\n"
      "  }}\n"
      "}};\n",
      comment_id, quote(id), quote(fmt::format("slash/{}", name)), quote(fmt::format("Hello from {}!", id)));
}

// The publisher is the same text that scaffold puts in the manifest, so the keygen command shown
// here registers the key under the name the manifest carries.
std::string readme_text(std::string_view id, std::string_view display, std::string_view publisher) {
  return fmt::format(
      "# {}\n\n"
      "An Zelk plugin. Scaffolded by `zelk plugin new {}`.\n\n"
      "## Develop\n\n"
      "```sh\n"
      "zelk plugin link .          # symlink into ~/.zelk/plugins for live testing\n"
      "zelk plugin list            # confirm it scanned\n"
      "```\n\n"
      "Then toggle it on under Settings \u2192 Plugins in the Zelk desktop app\n"
      "(or just relaunch \u2014 new plugins default to enabled).\n\n"
      "## Ship\n\n"
      "```sh\n"
      "zelk plugin keygen --publisher {}   # once per machine\n"
      "zelk plugin sign .                           # embeds the signature in zelk.plugin.json\n"
      "zelk plugin verify .                         # what the shell will conclude at scan\n"
      "```\n\n"
      "Capabilities are declared in `zelk.plugin.json` and enforced by the\n"
      "host \u2014 the worker can only do what it declares. The signature covers\n"
      "every file in the bundle, so any post-sign edit (including capability\n"
      "changes) invalidates it.\n",
      display, id, publisher);
}

// Tries the three manifest names in order and returns the first string `id`. An empty result has
// two meanings: with `error` set, a manifest was found but is not valid JSON; with `error`
// untouched, no file had a usable id. Callers must therefore look at `error` first.
std::optional<std::string> read_id(const stdfs::path& dir, Result<void>& error) {
  for (const char* name : {"zelk.plugin.json", "zelk.skill.json", "zelk.mcp.json"}) {
    fs::ReadOptions options;
    options.follow_links = true;
    // 16 << 20 is 16777216 bytes, or 16 MiB.
    options.max_bytes = std::size_t{16} << 20;
    auto text = fs::read_file(dir / name, options);
    // A file that cannot be read is passed over just like a missing one.
    if (!text) continue;
    auto doc = json::parse(*text);
    if (!doc) {
      error = fail(fmt::format("{}: {}", (dir / name).string(), doc.error().message));
      return std::nullopt;
    }
    // Valid JSON without a string `id` does not stop the search; the next name is tried.
    if (doc->is_object() && doc->contains("id") && (*doc)["id"].is_string()) return (*doc)["id"].get<std::string>();
  }
  return std::nullopt;
}

}  // namespace

// Creates a new plugin directory named after the id's second half, so "@acme/my-tool" goes to
// ./my-tool. The id is checked before anything touches the disk.
Result<void> scaffold(std::string_view id, const repo::Context& context, const Streams& s) {
  auto split = split_id(id);
  if (!split) return std::unexpected(split.error());
  const term::Paint p{s.colour_out};
  const stdfs::path dir = context.cwd / split->name;
  std::error_code ec;
  // symlink_status does not follow links, so even a link whose target is gone counts as existing
  // and is left alone.
  if (stdfs::exists(stdfs::symlink_status(dir, ec)))
    return fail(fmt::format("./{} already exists \u2014 refusing to overwrite", split->name));
  if (auto made = fs::create_directories(dir); !made) return std::unexpected(made.error());
  // The publisher is the scope without its leading '@': "@acme" becomes "acme".
  std::string publisher = split->scope;
  while (!publisher.empty() && publisher[0] == '@') publisher.erase(0, 1);
  const std::string display = humanize(split->name);
  const std::pair<const char*, std::string> files[] = {
      {"zelk.plugin.json", manifest_text(id, split->name, display, publisher)},
      {"worker.js", worker_text(id, split->name)},
      {"README.md", readme_text(id, display, publisher)},
  };
  // The first failed write ends the command and leaves the directory with what was written so far;
  // another run then stops at the exists check until that directory is removed.
  for (const auto& [name, text] : files)
    if (auto w = fs::write_bytes(dir / name, text); !w) return std::unexpected(w.error());
  s.out << fmt::format("{} ./{}\n", p.bold_green("scaffolded"), split->name);
  for (const auto& [name, text] : files) s.out << fmt::format("  {}\n", (stdfs::path(split->name) / name).string());
  s.out << p.dim(fmt::format("next: cd {} && zelk plugin link .", split->name)) << "\n";
  return {};
}

// Makes install_root/@scope/name a symlink to the plugin's source directory. The place comes from
// the id in the manifest, not from the name of the directory, and running it again for the same
// source changes nothing.
Result<void> link(const stdfs::path& dir, const stdfs::path& install_root, const repo::Context& context,
                  const Streams& s) {
  const term::Paint p{s.colour_out};
  std::error_code ec;
  // canonical fails if the directory does not exist and resolves all links on the way. The result
  // is absolute, so the symlink works from any directory and can be compared directly with the
  // target of an earlier one.
  const stdfs::path canonical = stdfs::canonical(absolute_in(context, dir), ec);
  if (ec) return fail(fmt::format("{}: {}", dir.string(), ec.message()));
  Result<void> parse_error;
  auto id = read_id(canonical, parse_error);
  // Must come before the test of `id`, or a manifest with broken JSON would be reported as one
  // without an id.
  if (!parse_error) return parse_error;
  if (!id)
    return fail(fmt::format("no zelk.plugin.json / zelk.skill.json / zelk.mcp.json with an `id` under {}",
                            canonical.string()));
  auto split = split_id(*id);
  if (!split) return std::unexpected(split.error());
  const stdfs::path scope_dir = install_root / split->scope;
  if (auto made = fs::create_directories(scope_dir, true); !made) return std::unexpected(made.error());
  const stdfs::path target = scope_dir / split->name;
  // The entry itself is examined, not what it points to; otherwise a link to a directory would
  // look like a real install.
  const auto status = stdfs::symlink_status(target, ec);
  if (status.type() == stdfs::file_type::symlink) {
    const auto dest = stdfs::read_symlink(target, ec);
    if (!ec && dest == canonical) {
      s.out << fmt::format("{} already linked \u2192 {}\n", p.bold_green("ok"), canonical.string());
      return {};
    }
    // Removes only the link, never the directory behind it. This is reached when the link points
    // elsewhere or cannot be read, so linking a moved plugin again replaces the old link.
    stdfs::remove(target, ec);
    if (ec) return fail(fmt::format("{}: {}", target.string(), ec.message()));
  } else if (status.type() != stdfs::file_type::not_found) {
    // Anything that is neither a link nor absent is refused, so a real install is not overwritten.
    return fail(fmt::format("{} exists and is not a symlink \u2014 a real install lives there; uninstall it first",
                            target.string()));
  }
  stdfs::create_directory_symlink(canonical, target, ec);
  if (ec) return fail(fmt::format("{}: {}", target.string(), ec.message()));
  s.out << fmt::format("{} {} \u2192 {}\n", p.bold_green("linked"), target.string(), canonical.string());
  s.out << p.dim("the shell picks it up on next launch or rescan") << "\n";
  return {};
}

// Can be run again: an existing key is loaded rather than replaced, and its public half is added
// to the trust store under the publisher given this time.
Result<void> keygen(std::string_view publisher, const repo::Context& context, const Streams& s) {
  const term::Paint p{s.colour_out};
  auto path = signing_key_path(context);
  if (!path) return std::unexpected(path.error());
  std::error_code ec;
  // Has to be read before load_or_create, because afterwards the file exists in both cases and
  // "generated" could not be told from "reusing".
  const bool existed = stdfs::exists(stdfs::symlink_status(*path, ec));
  auto key = zelk_attestation::keyfile::load_or_create(*path);
  if (!key) return fail(key.error().message());
  // The key file is already in place here, so after a failure to update the trust store the next
  // run reuses that key.
  auto entry = trust_key(context, key->verifying_key(), publisher);
  if (!entry) return std::unexpected(entry.error());
  s.out << fmt::format("{} signing key at {}\n", p.bold(existed ? "reusing" : "generated"), path->string());
  s.out << fmt::format("  key id:     {}\n", p.cyan(entry->key_id));
  s.out << fmt::format("  publisher:  {}\n", publisher);
  s.out << fmt::format("  public key: {}\n", entry->public_key_b64);
  s.out << p.dim("trusted locally \u2014 your signed bundles verify on this machine.") << "\n";
  s.out << p.dim("share the key id + public key with teammates: zelk plugin trust --publisher <you> --public-key <b64>")
        << "\n";
  return {};
}

Result<void> sign(const stdfs::path& dir, const repo::Context& context, const Streams& s) {
  const term::Paint p{s.colour_out};
  auto path = signing_key_path(context);
  if (!path) return std::unexpected(path.error());
  std::error_code ec;
  // sign does not create a key itself. The check comes first so that a missing key gives the hint
  // to run keygen instead of a plain load error.
  if (!stdfs::exists(stdfs::symlink_status(*path, ec)))
    return fail(fmt::format("no signing key at {} \u2014 run `zelk plugin keygen --publisher <you>` first",
                            path->string()));
  auto key = zelk_attestation::keyfile::load_signing_key(*path);
  if (!key) return fail(key.error().message());
  auto signed_ = zelk_plugin_sign::sign_bundle(absolute_in(context, dir), *key);
  if (!signed_) return fail(signed_.error().message());
  s.out << fmt::format("{} {} ({})\n", p.bold_green("signed"), dir.string(), p.cyan(key->key_id()));
  return {};
}

// Only an invalid signature, or a trust store that fails to load, makes the command fail. An
// unsigned bundle or an unknown key prints a notice and still returns success, so a script cannot
// tell those from a verified bundle by the result alone.
Result<void> verify(const stdfs::path& dir, const repo::Context& context, const Streams& s) {
  const term::Paint p{s.colour_out};
  auto store = load_store(context);
  if (!store) return std::unexpected(store.error());
  const auto status = zelk_plugin_sign::verify_bundle(absolute_in(context, dir), *store);
  using K = zelk_plugin_sign::SignatureStatus::Kind;
  switch (status.kind) {
    case K::Unsigned: s.out << fmt::format("{} bundle carries no signature\n", p.wrap("1;33", "unsigned")); break;
    case K::Verified:
      s.out << fmt::format("{} signed by {} ({})\n", p.bold_green("verified"), p.bold(status.publisher),
                           p.cyan(status.key_id));
      break;
    case K::UnknownPublisher:
      s.out << fmt::format("{} signed with {} \u2014 key not in this machine's trust store\n",
                           p.wrap("1;33", "unverified"), p.cyan(status.key_id));
      s.out << p.dim("add it with: zelk plugin trust --publisher <name> --public-key <b64>") << "\n";
      break;
    case K::Invalid:
      return fail(fmt::format("signature INVALID: {} \u2014 the shell will refuse to load this bundle", status.reason));
  }
  return {};
}

// Adds someone else's public key to the local trust store. The text is checked as base64, then for
// its length, then as a key, and nothing is stored until all three have passed.
Result<void> trust(std::string_view publisher, std::string_view public_key, const repo::Context& context,
                   const Streams& s) {
  const term::Paint p{s.colour_out};
  auto bytes = crypto::base64_decode(public_key);
  // Decoding alone is not enough: the text must also be exactly what the encoder writes for those
  // bytes. A 32-byte key takes 44 characters with one '=' at the end; without it there are 43, and
  // 43 % 4 is 3, so it is refused. `bytes` is tested first because the later parts read it.
  if (!bytes || public_key.size() % 4 != 0 || crypto::base64_encode(*bytes) != public_key)
    return fail(fmt::format("public key is not valid base64: {}",
                            bytes ? std::string("padding is missing or not canonical") : bytes.error().message));
  // Catches well-formed base64 of the wrong size: "AAAA" passes the test above but decodes to 3
  // bytes.
  if (bytes->size() != 32) return fail("public key must decode to exactly 32 bytes (ed25519)");
  auto key = zelk_attestation::VerifyingKey::from_bytes(
      std::span(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()));
  if (!key) return fail(fmt::format("invalid ed25519 key: {}", key.error().message()));
  auto entry = trust_key(context, *key, publisher);
  if (!entry) return std::unexpected(entry.error());
  s.out << fmt::format("{} {} ({})\n", p.bold_green("trusted"), publisher, p.cyan(entry->key_id));
  return {};
}

}  // namespace dev

}  // namespace zelk::plugin_cmd
