// zelk keys.

#include <cstdio>
#include <iostream>

#include "cli/app.hpp"
#include "cli/commands/keys.hpp"
#include "cli/commands/process_edge.hpp"
#include "cli/commands/reading.hpp"
#include "cli/commands/secret_input.hpp"
#include <sstream>

#include "config/config.hpp"
#include "identity/keys_cmd/keys_cmd.hpp"
#include "identity/keys_cmd/manifest_verbs.hpp"
#include "identity/signing_health/signing_health.hpp"
#include "zelk/crypto.hpp"
#include "zelk/repo.hpp"
#include "signed/key_chain/key_chain.hpp"

namespace zelk::app::cmd::keys {

namespace {

// Manages the encryption identity, signed manifests and the local signing key. `run` turns the
// parsed line into a variant and tries its alternatives in groups: signing status, then the
// manifest verbs, then the identity verbs, and last the rotation or pull of the signing-key chain.
// The order matters, because the last two groups are told apart by what has already returned. Only
// `init` and `unlock` take a passphrase, and it is obtained before the configuration is loaded.
// Groups before the last collect their text in a string stream and write it after the call; the
// last writes straight to standard output.
constexpr const char* kPublicRekor = "https://rekor.sigstore.dev";

// Shared by `init` and `unlock`, so both accept the option on the same terms. Allowing hyphen
// values lets "-", or a passphrase that begins with a hyphen, be taken as the value and not as
// another option.
cli::Arg passphrase(const char* help) {
  // "-", or no value at all, keeps it out of the process list and history: it is then typed at
  // the terminal without echo, or read from standard input.
  return cli::Arg::option("passphrase").allow_hyphen_values().help(help);
}

cli::Arg json() { return cli::Arg::flag("json").help("Output as structured JSON envelope instead of text"); }

}  // namespace

// The slug is positional for `unlock` but a required option for `rotate`. Both use the id
// "org_slug", so `read_action` fetches them with the same call. The help text of `rekor_url` and
// its default value are separate strings, so changing the constant does not change the wording.
cli::Command declare() {
  using cli::Arg;
  return cli::Command("keys")
      .about("Derudu end-to-end encryption keys (W6)")
      .sub(cli::Command("init")
               .about("Generate an X25519 identity keypair, encrypt it with a passphrase, upload the public key, and "
                      "cache it locally")
               .arg(passphrase("Passphrase used to encrypt the private key at rest")))
      .sub(cli::Command("show").about("Show the local identity public key (base64)"))
      .sub(cli::Command("unlock")
               .about("Fetch the wrapped org content key, unwrap it locally with your passphrase, cache it, and mark "
                      "it active. After this, every `zelk save` seals bodies and every `zelk pull` decrypts them "
                      "automatically. Non-E2E orgs never need to call this")
               .arg(Arg::positional("org_slug").required().help("Org slug whose content key to unlock"))
               .arg(passphrase("Passphrase used when you ran `zelk keys init`")))
      .sub(cli::Command("rotate")
               .about("Rotate the org content key (admin only)")
               .arg(Arg::option("org_slug").required()))
      .sub(cli::Command("export")
               .about("Export the encrypted identity file (portable across machines)")
               .arg(Arg::option("out").required()))
      .sub(cli::Command("import")
               .about("Import an encrypted identity file previously exported")
               .arg(Arg::option("file").required()))
      .sub(cli::Command("sigstore-verify")
               .about("Verify a signed `zelk/manifest` envelope (JCS RFC 8785 + ed25519).\n\n"
                      "Reads a manifest JSON file, re-canonicalizes with `signature: null`, and verifies the ed25519 "
                      "signature. If `--pubkey-b64` is omitted the local default signing key's public half is used.")
               .arg(Arg::positional("manifest").required().help("Path to the signed manifest JSON file"))
               .arg(Arg::option("pubkey_b64").help("Optional: base64-encoded ed25519 public key (32 bytes). "
                                                   "Defaults to the local identity's verifying key")))
      .sub(cli::Command("sigstore-sign")
               .about("Sign an unsigned `zelk/manifest` envelope in place.\n\n"
                      "Reads a manifest JSON file (any shape that has or lacks a `signature` field), runs "
                      "`manifest_sig::sign_manifest` with the local default signing key, and writes the signed "
                      "manifest back to the same path (or to `--out` if specified).")
               .arg(Arg::positional("manifest").required().help("Path to the manifest JSON file to sign"))
               .arg(Arg::option("out").help("Optional output path. Defaults to in-place rewrite")))
      .sub(cli::Command("rekor-publish")
               .about("Publish a signed `zelk/manifest` to a Rekor transparency log.\n\n"
                      "Reads the signed manifest, computes the canonical hash, POSTs a hashedrekord v0.0.1 entry to "
                      "Rekor, and writes the returned UUID + log index to a sidecar file (`<manifest>.rekor.json` by "
                      "default). Requires the manifest to be already signed (call `zelk keys sigstore-sign` first — "
                      "coming separately).")
               .arg(Arg::positional("manifest").required().help("Path to the signed manifest JSON file"))
               .arg(Arg::option("rekor_url").default_value(kPublicRekor).help(
                   "Rekor base URL. Defaults to public sigstore Rekor"))
               .arg(Arg::option("out").help(
                   "Where to write the returned RekorEntryRef sidecar. Defaults to `<manifest>.rekor.json`")))
      .sub(cli::Command("rekor-verify")
               .about("Verify a manifest's Rekor entry by fetching it back and checking that the logged hash + "
                      "signature match the local manifest.\n\n"
                      "Reads the manifest + its `<manifest>.rekor.json` sidecar, fetches the entry from Rekor by "
                      "UUID, and asserts no drift.")
               .arg(Arg::positional("manifest").required().help("Path to the signed manifest JSON file"))
               .arg(Arg::option("sidecar").help(
                   "Path to the RekorEntryRef sidecar. Defaults to `<manifest>.rekor.json`")))
      .sub(cli::Command("sigstore-rotate")
               .about("Rotate the local sigstore signing key. Generates a fresh ed25519 keypair, replaces the keyfile "
                      "atomically, and persists a `key_rotation` SentinelEvent block signed by the OLD key so a "
                      "verifier can chain a future intent (signed by the NEW key) back to the prior identity")
               .arg(json()))
      .sub(cli::Command("sigstore-pull")
               .about("Pull the rotation chain from the cloud mirror and materialize each block under "
                      "`.zelk/blocks/<id>.json`. Lets a fresh machine recover historical pubkeys that the chain-walk "
                      "verifier needs to validate intents signed by rotated-out keys. Idempotent")
               .arg(json()))
      .sub(cli::Command("sigstore-status")
               .about("Read-only health probe for the local sigstore signing key. Mirrors the MCP "
                      "`zelk_status.signing` block and the `zelk doctor` \"Signing key\" line — same single-source "
                      "helper, so all three surfaces report the same diagnosis. Never mints a key as a side-effect "
                      "(use `zelk keys sigstore-rotate` to mint/rotate). Exits 0 on `ok`, 1 on "
                      "`missing`/`unreadable`/`no_path`")
               .arg(json()))
      .subcommand_required()
      .help_when_bare();
}

namespace {

// Maps the subcommand name to one alternative of the action variant. Required values go through
// `text`, which can fail, while optional ones are copied as they are, so that `run` and the calls
// behind it can still tell "not given" from a given value.
Result<KeysAction> read_action(const cli::Matches& m) {
  const cli::Matches* sub = m.sub();
  if (!sub) return no_subcommand();
  const cli::Matches& s = *sub;
  const std::string& name = m.sub_name();
  // Bound to the subcommand's matches, not to the outer `m`, because the options are declared on
  // the subcommands.
  auto text = [&](std::string_view id) { return reading::text(s, id); };
  if (name == "init") {
    Init r;
    // Left empty when the option is absent. `passphrase_value` treats that differently from "-",
    // so the two must not be merged here.
    r.passphrase = s.opt_text("passphrase");
    return r;
  }
  if (name == "show") return Show{};
  if (name == "unlock") {
    Unlock r;
    ZELK_TAKE(r.org_slug, text("org_slug"));
    r.passphrase = s.opt_text("passphrase");
    return r;
  }
  if (name == "rotate") {
    Rotate r;
    ZELK_TAKE(r.org_slug, text("org_slug"));
    return r;
  }
  if (name == "export") {
    Export r;
    ZELK_TAKE(r.out, text("out"));
    return r;
  }
  if (name == "import") {
    Import r;
    ZELK_TAKE(r.file, text("file"));
    return r;
  }
  if (name == "sigstore-verify") {
    SigstoreVerify r;
    ZELK_TAKE(r.manifest, text("manifest"));
    r.pubkey_b64 = s.opt_text("pubkey_b64");
    return r;
  }
  if (name == "sigstore-sign") {
    SigstoreSign r;
    ZELK_TAKE(r.manifest, text("manifest"));
    r.out = s.opt_text("out");
    return r;
  }
  if (name == "rekor-publish") {
    RekorPublish r;
    ZELK_TAKE(r.manifest, text("manifest"));
    // Read like a required value although the user may leave it out, since the grammar's default
    // fills it in.
    ZELK_TAKE(r.rekor_url, text("rekor_url"));
    r.out = s.opt_text("out");
    return r;
  }
  if (name == "rekor-verify") {
    RekorVerify r;
    ZELK_TAKE(r.manifest, text("manifest"));
    r.sidecar = s.opt_text("sidecar");
    return r;
  }
  if (name == "sigstore-rotate") return SigstoreRotate{s.flag("json")};
  if (name == "sigstore-pull") return SigstorePull{s.flag("json")};
  if (name == "sigstore-status") return SigstoreStatus{s.flag("json")};
  return unrecognized_subcommand(name);
}

// A passphrase given as "-" is the whole of standard input, less one closing line end; one not
// given is typed at the terminal without echo, or, with no terminal, read the same way.
// The read is capped: a passphrase is short, and a stream that never ends must not hold us.
Result<std::string> passphrase_value(const std::optional<std::string>& given) {
  // Three cases are told apart here. A value other than "-" is returned as given; "-" goes to
  // standard input even when that is a terminal; and no value prompts at a terminal or else falls
  // through to standard input.
  if (given && *given != "-") return *given;
  if (!given && ::isatty(STDIN_FILENO) == 1) {
    auto typed = secret_input::prompt("Passphrase", true);
    // A prompt that yields nothing and an empty answer give the same error, so no empty passphrase
    // comes from the terminal.
    if (!typed || typed->empty()) return fail("no passphrase typed");
    return std::move(*typed);
  }
  constexpr std::size_t kCap = 64 * 1024;
  // One byte more than the cap is requested so that too long can be told from just fitting: 65536
  // bytes are accepted, while 65537 are refused instead of being cut to a different passphrase.
  // The count is taken before the line end is removed.
  std::string value = process_edge::read_stdin(kCap + 1);
  if (value.size() > kCap) return fail("the passphrase on standard input is longer than 64 KiB");
  // The newline must go before the carriage return: "abc\r\n" becomes "abc\r" and then "abc". Only
  // one line end is removed, so "abc\n\n" keeps its first newline, and spaces are left alone
  // because they may belong to the passphrase.
  if (value.ends_with('\n')) value.pop_back();
  if (value.ends_with('\r')) value.pop_back();
  // Tested after trimming, so input that is just a line end counts as no passphrase.
  if (value.empty()) return fail("no passphrase on standard input");
  return value;
}

}  // namespace

Result<Keys> read(const cli::Matches& m) { return reading::with_command<Keys>(read_action(m)); }

Exit run(Context& ctx, const cli::Matches& m) {
  auto record = read(m);
  if (!record) return Exit::error(record.error().message);
  const KeysAction& action = record->command;
  // Handled apart from the other verbs because it yields a numeric status and two streams of text,
  // not a Result. It returns before the configuration is loaded.
  if (const auto* status = std::get_if<SigstoreStatus>(&action)) {
    std::ostringstream out, err;
    const int code = zelk::signing_health::signing_status_cli(ctx.process, status->json, out, err);
    process_edge::write_stdout(out.str());
    std::fputs(err.str().c_str(), stderr);
    return Exit::status_if_nonzero(code);
  }
  {
    std::ostringstream out;
    // Has three states: empty when the action is not a manifest verb, and otherwise a Result
    // holding success or an error. Empty lets control go on to the next group, so a failed
    // verification is not mistaken for "not handled".
    std::optional<Result<void>> done;
    if (const auto* v = std::get_if<SigstoreVerify>(&action))
      done = zelk::keys_cmd::sigstore_verify(ctx.process, v->manifest, v->pubkey_b64, out);
    else if (const auto* sg = std::get_if<SigstoreSign>(&action))
      done = zelk::keys_cmd::sigstore_sign(ctx.process, sg->manifest, sg->out, out);
    else if (const auto* pub = std::get_if<RekorPublish>(&action))
      done = zelk::keys_cmd::rekor_publish(ctx.process, pub->manifest, pub->rekor_url, pub->out, out);
    else if (const auto* rv = std::get_if<RekorVerify>(&action))
      done = zelk::keys_cmd::rekor_verify(ctx.process, rv->manifest, rv->sidecar, out);
    if (done) {
      // Written before the result is turned into an exit, so whatever a failing verb had already
      // reported is still shown.
      process_edge::write_stdout(out.str());
      return Exit::cross_stdout_or_success(*done);
    }
  }
  // Both are looked up before the identity branch because that branch is chosen by exclusion:
  // whatever is neither of these is treated as an identity verb.
  const auto* rotate = std::get_if<SigstoreRotate>(&action);
  const auto* pull = std::get_if<SigstorePull>(&action);
  if (!rotate && !pull) {
    // The identity verbs take their passphrase before anything else, so a pipe that brings none
    // is named as such.
    const std::optional<std::string>* given = nullptr;
    // A null pointer means the verb takes no passphrase, while a pointer to an empty optional
    // means it takes one that was not given. So `show` leaves it null and asks nothing, but a bare
    // `init` goes on to prompt or read standard input.
    if (const auto* init = std::get_if<Init>(&action)) given = &init->passphrase;
    if (const auto* unlock = std::get_if<Unlock>(&action)) given = &unlock->passphrase;
    std::string passphrase;
    if (given) {
      auto value = passphrase_value(*given);
      if (!value) return Exit::error(value.error().message);
      passphrase = std::move(*value);
    }
    using zelk::keys_cmd::KeysCommand;
    KeysCommand c;
    c.passphrase = std::move(passphrase);
    if (std::get_if<Init>(&action)) {
      c.kind = KeysCommand::Kind::init;
    } else if (std::get_if<Show>(&action)) {
      c.kind = KeysCommand::Kind::show;
    } else if (const auto* unlock = std::get_if<Unlock>(&action)) {
      c.kind = KeysCommand::Kind::unlock;
      c.org_slug = unlock->org_slug;
    } else if (const auto* rot = std::get_if<Rotate>(&action)) {
      c.kind = KeysCommand::Kind::rotate;
      c.org_slug = rot->org_slug;
    } else if (const auto* exp = std::get_if<Export>(&action)) {
      c.kind = KeysCommand::Kind::export_identity;
      // Export and import share the one path field: it is the destination here and the source in
      // the import branch, with `kind` telling them apart.
      c.path = exp->out;
    } else if (const auto* imp = std::get_if<Import>(&action)) {
      c.kind = KeysCommand::Kind::import_identity;
      c.path = imp->file;
    } else {
      // Catches an alternative that has no branch above, so that a newly added verb stops with an
      // error and does not run under whatever kind the command starts with.
      return Exit::error("unrecognized keys subcommand");
    }
    const zelk::config::ZelkConfig config = zelk::config::ConfigDerudur::load(ctx.process);
    std::ostringstream out;
    auto done = zelk::keys_cmd::run_keys(ctx.process, config, c, out);
    // Placed after the call that needs the passphrase and before the result is looked at, so a
    // returned error is followed by the wipe just as a success is. Nothing below may use
    // `c.passphrase` again.
    zelk::crypto::wipe(c.passphrase.data(), c.passphrase.size());
    process_edge::write_stdout(out.str());
    return Exit::cross_stdout_or_success(done);
  }
  // Exactly one of the two pointers is set here, since the case with neither has returned and a
  // variant holds one alternative at a time. That is what makes reading `pull` valid whenever
  // `rotate` is null.
  const bool json = rotate ? rotate->json : pull->json;
  const repo::Context& context = ctx.process;
  const zelk::config::ZelkConfig config = zelk::config::ConfigDerudur::load(context);
  const key_chain::CloudSetup cloud{context, config};
  auto done = rotate ? key_chain::rotate_signing_key_cli(json, cloud, std::cout)
                     : key_chain::pull_rotation_chain_cli(json, cloud, std::cout);
  // These two verbs wrote to std::cout directly, so the stream is flushed before the exit is built
  // from their result.
  std::cout.flush();
  return Exit::cross_stdout_or_success(done);
}

}  // namespace zelk::app::cmd::keys
