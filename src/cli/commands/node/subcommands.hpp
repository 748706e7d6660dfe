/*
 * Declares one pair of functions per subcommand: the first builds the grammar, the second reads
 * matches parsed with that grammar into a node_cmd record or an error. A reader looks its ids up
 * directly in the matches it is given, so it needs those of its own subcommand, not of `node`.
 */
#pragma once
// The subcommands of `zelk node`, one file each: its grammar and its reader.

#include "node/node_cmd/node_cmd.hpp"
#include "zelk/cli.hpp"
#include "zelk/error.hpp"

namespace zelk::app::cmd::node {

// `--data-dir`, which every subcommand but install-helper declares.
cli::Arg data_dir_arg();

cli::Command declare_serve();
Result<node_cmd::Serve> read_serve(const cli::Matches& m);
cli::Command declare_list();
Result<node_cmd::List> read_list(const cli::Matches& m);
cli::Command declare_reflog();
Result<node_cmd::Reflog> read_reflog(const cli::Matches& m);
cli::Command declare_verify_log();
Result<node_cmd::VerifyLog> read_verify_log(const cli::Matches& m);
// The token, tokens and revoke pairs are defined together in token.cpp.
cli::Command declare_token();
Result<node_cmd::Token> read_token(const cli::Matches& m);
cli::Command declare_tokens();
Result<node_cmd::Tokens> read_tokens(const cli::Matches& m);
cli::Command declare_revoke();
Result<node_cmd::Revoke> read_revoke(const cli::Matches& m);
cli::Command declare_report();
Result<node_cmd::Report> read_report(const cli::Matches& m);
cli::Command declare_mirror();
Result<node_cmd::Mirror> read_mirror(const cli::Matches& m);
cli::Command declare_bridge();
Result<node_cmd::Bridge> read_bridge(const cli::Matches& m);
cli::Command declare_install_helper();
Result<node_cmd::InstallHelper> read_install_helper(const cli::Matches& m);

}  // namespace zelk::app::cmd::node
