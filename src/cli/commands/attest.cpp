// zelk attest.

#include <fmt/format.h>

#include <algorithm>
#include <iostream>

#include "cli/app.hpp"
#include "cli/commands/attest.hpp"
#include "cli/commands/reading.hpp"
#include "config/config.hpp"
#include "intent/attest_share/attest_share.hpp"
#include "signed/block_listing/block_listing.hpp"
#include "signed/key_chain/key_chain.hpp"
#include "zelk/repo.hpp"

namespace zelk::app::cmd::attest {

// Declares `attest` with its three subcommands, turns the chosen one into one alternative of a
// variant, and runs the body that matches. `read_nested` picks the alternative by subcommand name
// and `run` picks the body by the alternative held, so a new subcommand needs an entry in
// `declare`, in `read_nested` and in `run`. Each body writes to standard output, which is flushed
// before its result becomes the exit value.
cli::Command declare() {
  using cli::Arg;
  // The type filter is stored under `intent_type` but typed as `--type`. The reader looks values
  // up by the stored name, so changing the long flag leaves `read_nested` alone, while changing
  // the stored name does not.
  return cli::Command("attest")
      .about("Verify signed Block attestations from `.zelk/blocks/` (S1 sigstore-live)")
      .sub(cli::Command("verify")
          .about("Verify a signed intent block by ID.\n\n"
                 "Reads `.zelk/blocks/<block_id>.json`, checks the ed25519 signature against the local "
                 "signing key's public half, and — when the block carries `attestations.rekor` — also fetches "
                 "the Rekor entry and asserts no drift (uuid, log_index, hash, signature).")
          .arg(Arg::positional("block_id").required().help(
              "The block ID (UUID hex). Resolved against `.zelk/blocks/`"))
          .arg(Arg::flag("no_rekor").help(
              "Skip the Rekor inclusion check even if `attestations.rekor` is present"))
          .arg(Arg::flag("json").help(
              "Emit the verification report as JSON instead of human-readable text. Mirrors the response "
              "shape of the zelk_attest_verify MCP tool, so a shell script can parse it without regex")))
      .sub(cli::Command("list")
          .about("List signed intent blocks under `.zelk/blocks/`.\n\n"
                 "Prints one row per block (id, kind, created_at, sig?, rekor?, intent_type) so a user can "
                 "quickly see which intents have signatures + transparency log entries + canonical type tags "
                 "without opening each JSON file by hand.")
          .arg(Arg::flag("json").help("Output the listing as JSON (one object per row) instead of text"))
          .arg(Arg::option("human").help(
              "Filter to blocks signed for a specific human DID. Accepts either the raw env value "
              "(`alice@acme`) or the canonical DID form (`did:zelk:human/alice-acme`) — matched "
              "case-sensitive against either slot in the block"))
          .arg(Arg::option("intent_type").long_flag("type").help(
              "S2-TIL filter: restrict to blocks whose canonical intent_type matches. One of FeatureAdd, "
              "BugFix, Refactor, Revert, Performance, Docs, Deps. Validated CLI-side; invalid values fail "
              "with the canonical list. Untyped blocks are excluded when this filter is present")))
      .sub(cli::Command("share")
          .about("Make your AI-work records checkable by your teammates.\n\n"
                 "Two things happen, both written into files your teammates already share through git: 1. "
                 "your verification key is published to `.zelk/team/keys.jsonl` (only the public half — the "
                 "secret half never leaves this machine), and 2. every signed record you have made is copied "
                 "into `.zelk/attest/`, so your teammates hold the proof itself, not just a reference to it.\n\n"
                 "After you commit and push, any teammate can run `zelk attest verify <id>` and confirm on "
                 "their own machine that the record is genuine, without trusting yours.")
          .arg(Arg::flag("json").help("Emit the report as JSON instead of human-readable text")))
      .subcommand_required();
}

namespace {

// Flags and texts are read from the subcommand's own matches, not from `m`, which holds only the
// choice of subcommand and its name. Each branch returns its own struct, and that converts to the
// variant.
Result<AttestAction> read_nested(const cli::Matches& m) {
  const cli::Matches* sub = m.sub();
  // The pointer is null when no subcommand was matched, so this check has to come before any use
  // of `sub`.
  if (!sub) return no_subcommand();
  const std::string& name = m.sub_name();
  if (name == "verify") {
    Verify r;
    ZELK_TAKE(r.block_id, reading::text(*sub, "block_id"));
    r.no_rekor = sub->flag("no_rekor");
    r.json = sub->flag("json");
    return r;
  }
  if (name == "list") {
    List r;
    r.json = sub->flag("json");
    // Both filters stay unset when not given, which `run` relies on to tell "no filter" from a
    // value to check.
    r.human = sub->opt_text("human");
    r.intent_type = sub->opt_text("intent_type");
    return r;
  }
  if (name == "share") {
    Share r;
    r.json = sub->flag("json");
    return r;
  }
  // A subcommand declared in the grammar but not handled above ends here as an error instead of
  // running as another one.
  return unrecognized_subcommand(name);
}

}  // namespace

// Wraps the variant in the `Attest` record; errors from `read_nested` come out through the same
// `Result`.
Result<Attest> read(const cli::Matches& m) { return reading::with_command<Attest>(read_nested(m)); }

Exit run(Context& ctx, const cli::Matches& m) {
  auto record = read(m);
  if (!record) return Exit::error(record.error().message);
  if (const auto* share = std::get_if<Share>(&record->command)) {
    const repo::Context& context = ctx.process;
    auto done = attest_share::share_attestations_cli({.json = share->json}, context, std::cout);
    std::cout.flush();
    return Exit::cross_stdout_or_success(done);
  }
  const repo::Context& context = ctx.process;
  if (const auto* verify = std::get_if<Verify>(&record->command)) {
    // The configuration is loaded only for `verify`, as the other two subcommands do not use it
    // here.
    const zelk::config::ZelkConfig config = zelk::config::ConfigDerudur::load(context);
    // The setup is built from `context` and `config`, so both are kept as locals that last until
    // the verification has returned.
    const key_chain::CloudSetup cloud{context, config};
    key_chain::VerifyOptions options;
    options.no_rekor = verify->no_rekor;
    auto done = key_chain::verify_block_cli(cloud, verify->block_id, options, verify->json, std::cout);
    std::cout.flush();
    return Exit::cross_stdout_or_success(done);
  }
  if (const auto* list = std::get_if<List>(&record->command)) {
    // The type is checked before any block is listed, so a misspelt filter gives an error rather
    // than an empty listing. With no filter the check is skipped.
    if (list->intent_type) {
      static constexpr std::string_view kTypes[] = {"FeatureAdd", "BugFix", "Refactor", "Revert",
                                                    "Performance", "Docs", "Deps"};
      // The comparison is exact, including case: `BugFix` passes, while `bugfix` and `Bug Fix` are
      // refused. The same seven names appear in the error message below and in the help text in
      // `declare`, so a change to the set must reach all three.
      if (std::find(std::begin(kTypes), std::end(kTypes), *list->intent_type) == std::end(kTypes)) {
        return Exit::error(fmt::format(
            "invalid intent_type '{}': expected one of FeatureAdd, BugFix, Refactor, Revert, Performance, Docs, Deps",
            *list->intent_type));
      }
    }
    // Both members are optional strings, so swapping them would still compile and filter on the
    // wrong field; the order is human, then type.
    block_listing::Filters filters{list->human, list->intent_type};
    auto done = block_listing::list_blocks_cli(context.cwd, list->json, filters, std::cout);
    std::cout.flush();
    return Exit::cross_stdout_or_success(done);
  }
  return not_built(ctx, "this command");
}

}  // namespace zelk::app::cmd::attest
