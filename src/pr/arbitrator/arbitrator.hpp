#pragma once
// The arbitrator: a language model asked to rewrite source files, for a
// merge conflict in one file (the rewrite goes beside it as a patch file)
// or for the invariant violations the pull-request review reports (the
// answer's files are written over the changed ones).

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "zelk/error.hpp"
#include "zelk/repo.hpp"

namespace zelk::pr {

// One model call: the answer to a prompt at a temperature, nothing when the
// call fails (no provider, no key, a refused request).
using ModelCall = std::function<std::optional<std::string>(std::string_view prompt, float temperature)>;

// The configured provider with the arbitrator's model, read from the
// configuration with the context's home and variables.
ModelCall configured_model(const repo::Context& ctx);

// `zelk suggest-merge <file>`: the file (relative to ctx.cwd) rewritten by
// the model into "<file>.zelk.patch"; the file itself is left alone. Every
// outcome is a printed line.
void resolve_conflict(const repo::Context& ctx, std::string_view file, const ModelCall& model, std::ostream& out, bool colour);

// `zelk suggest-fix --base <base>`: the review's invariant violations and the
// changed source files sent to the model, the files of its answer written
// under ctx.cwd (never outside it, never through a link).
Result<void> auto_fix_violations(const repo::Context& ctx, std::string_view base, const ModelCall& model, std::ostream& out,
                                 bool colour);

// The answer with its code fences removed and trimmed.
std::string strip_fences(std::string answer);

}  // namespace zelk::pr
