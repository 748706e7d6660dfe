#pragma once
// A command declared with rest() reads its own set of verbs from the words
// after its name, through the same parser as the top level.

#include <cstdio>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "cli/app.hpp"

namespace zelk::app::cmd::nested_words {

struct Parsed {
  // The grammar the matches point into, kept where it was made.
  std::unique_ptr<cli::Command> root;
  cli::Matches matches;
  // The command's own matches, and those of its verb.
  const cli::Matches& command() const { return *matches.sub(); }
  const cli::Matches& verb() const { return *command().sub(); }
};

// The words `m` holds under "args", parsed against `nested` (the command's
// own grammar, which requires a verb) under a root named "zelk", so that help
// and errors read as they do at the top. On an error, or a request for help,
// the text the parser rendered is written where it belongs and its status
// comes back instead.
inline std::expected<Parsed, Exit> parse(const Context& ctx, const cli::Matches& m, cli::Command nested) {
  auto root = std::make_unique<cli::Command>("zelk");
  std::vector<std::string> words{nested.name()};
  root->sub(std::move(nested));
  for (auto& w : m.texts("args")) words.push_back(std::move(w));
  cli::ParseOptions opts;
  opts.render.colour = ctx.colour_stderr;
  auto parsed = cli::parse(*root, words, opts);
  if (!parsed) {
    const cli::ParseError& e = parsed.error();
    std::fputs(e.rendered.c_str(), e.to_stdout() ? stdout : stderr);
    return std::unexpected(Exit::status(e.status()));
  }
  return Parsed{std::move(root), std::move(*parsed)};
}

}  // namespace zelk::app::cmd::nested_words
