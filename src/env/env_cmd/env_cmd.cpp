/*
 * Shows, seals, verifies, applies and tears down a project's declared environment. handle() finds
 * the repository root, then passes it to the one handler that matches the command. The handlers
 * leave the real work to worktree_scripts and zelk_env, and turn its outcome into JSON or coloured
 * text plus an exit code, while failures travel back as Result errors. apply() goes through
 * consent() before anything runs; the question is put through an Ask, which terminal_ask() can
 * supply.
 */
#include "env/env_cmd/env_cmd.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include "env/worktree_scripts/worktree_scripts.hpp"
#include "identity/manifest_sig/manifest_sig.hpp"
#include "intent/intent_block/publish.hpp"
#include "zelk/fs.hpp"
#include "zelk/json.hpp"
#include "zelk/proc.hpp"
#include "zelk/term.hpp"
#include "zelk/text.hpp"
#include "zelk_attestation/keyfile.hpp"
#include "zelk_env/parse.hpp"

namespace zelk::env_cmd {

namespace stdfs = std::filesystem;
using zelk_env::drive::EnvReport;
using zelk_env::drive::StepState;
using zelk_env::lock::TrustState;
namespace lock = zelk_env::lock;
namespace spec = zelk_env::spec;

namespace {

// Printed by show() when nothing is declared. The literal opens with a newline, which leaves a
// blank line after the hint above it.
constexpr std::string_view kExample = R"(
      [env]
      version = 1

      [env.toolchain]
      derudur = "mise"
      node    = "20.11.0"

      [[env.package]]
      derudur = "cargo"
      name    = "cargo-nextest"

      [[env.service]]
      name  = "postgres"
      start = "docker compose up -d db"
      ready = "pg_isready -h 127.0.0.1"
      stop  = "docker compose down"
)";

// Asks git for the top of the working tree that holds the context's directory. A git that cannot
// be run passes its own error on; a non-zero exit is reported as being outside a repository.
Result<stdfs::path> find_root(const repo::Context& context) {
  proc::Command c;
  c.program = "git";
  c.args = {"rev-parse", "--show-toplevel"};
  c.cwd = context.cwd;
  auto out = proc::run(c);
  if (!out) return std::unexpected(out.error());
  if (out->exit_code != 0) return fail("not inside a git repository — run `git init` (or `zelk init`) first");
  // git ends the path with a newline, which would become part of the file name if it were not
  // trimmed.
  return stdfs::path(std::string(text::trim(json::utf8_lossy(out->out))));
}

// Pads to `width` characters (not bytes); longer texts are kept whole.
std::string pad(std::string_view s, std::size_t width) {
  // A sequence length of 0 is stepped over as one byte and counts as one character, so the loop
  // always advances. "✓ db" is 6 bytes but 4 characters, so a width of 6 adds two spaces.
  std::size_t chars = 0;
  for (std::size_t i = 0; i < s.size();) {
    std::size_t len = json::utf8_sequence_length(s.substr(i));
    i += len == 0 ? 1 : len;
    ++chars;
  }
  std::string out(s);
  if (chars < width) out.append(width - chars, ' ');
  return out;
}

bool declares_something(const spec::EnvSpec& s) {
  return !s.toolchain.tools.empty() || !s.packages.empty() || !s.services.empty() || s.lifecycle.setup ||
         s.lifecycle.run || s.lifecycle.archive || !s.network.allow.empty();
}

// Unlike declares_something, this leaves out the lifecycle commands: a project that has only those
// is displayed by show() but refused by sign().
bool has_something_to_seal(const spec::EnvSpec& s) {
  return !s.toolchain.tools.empty() || !s.packages.empty() || !s.services.empty() || !s.network.allow.empty();
}

Result<int> show(const Show& cmd, const stdfs::path& root, std::ostream& out) {
  auto d = worktree_scripts::declared(root);
  if (!d) return fail(d.error().message);
  auto report = worktree_scripts::observe(root, root, !cmd.no_deps, {});
  if (!report) return fail(report.error().message);
  // The JSON form comes before the check for an empty declaration, so it has the same four fields
  // whether or not anything is declared. The digest is taken before any output, so a failure there
  // prints nothing.
  if (cmd.json) {
    auto digest = d->spec.digest();
    if (!digest) return std::unexpected(digest.error());
    Json doc = Json::object();
    doc["spec"] = spec::to_json(d->spec);
    doc["digest"] = *digest;
    doc["trust"] = d->trust.to_json();
    doc["state"] = report->to_json();
    out << json::dump(doc) << "\n";
    return 0;
  }
  std::string rule;
  for (int i = 0; i < 52; ++i) rule += "─";
  out << "\n  " << term::bold("Declared environment") << "\n  " << term::dim(rule) << "\n";
  if (declares_something(d->spec)) {
    auto digest = d->spec.digest();
    if (!digest) return std::unexpected(digest.error());
    out << "  " << term::dim("spec  ") << "  "
        << term::bold(fmt::format("v{}  {}", d->spec.version, short_digest(*digest))) << "\n";
    out << "  " << term::dim("seal  ") << "  " << trust_line(d->trust) << "\n";
    out << "\n";
    print_report(out, *report);
  } else {
    out << "  " << term::dim("this project declares nothing yet") << "\n\n";
    out << "  " << term::dim("add an [env] table to .zelk/settings.toml:") << "\n";
    out << term::dim(kExample) << "\n";
  }
  return 0;
}

// The order matters: check the spec, load the key, sign, write the lock, publish, wipe. Once the
// key is loaded, each way out wipes it first, and a new early return must do the same.
Result<int> sign(const Sign& cmd, const repo::Context& context, const stdfs::path& root, std::ostream& out) {
  auto spec = zelk_env::parse::load_checked(root);
  if (!spec) return fail(spec.error().display());
  // Checked before the key is touched, because load_or_create may make a new key, which a project
  // with nothing to seal should not cause.
  if (!has_something_to_seal(*spec))
    return fail("nothing to seal — this project declares no [env] toolchains, packages or services");
  stdfs::path key_path;
  ZELK_TAKE(key_path, manifest_sig::default_signing_key_path(context));
  auto key = zelk_attestation::keyfile::load_or_create(key_path);
  if (!key) return fail("load signing key: " + key.error().message());
  // One timestamp serves both the signature and the registry entry, so the two agree.
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(context.now().time_since_epoch()).count();
  auto signed_spec = lock::sign_spec(*spec, *key, static_cast<std::int64_t>(now));
  if (!signed_spec) {
    key->wipe();
    return fail(signed_spec.error().display());
  }
  auto path = lock::write_lock(root, *signed_spec);
  if (!path) {
    key->wipe();
    return fail(path.error().display());
  }
  // The key is published only once the lock is on disk.
  const auto outcome =
      intent_block::publish_self_to_registry(context, root, *key, std::nullopt, static_cast<std::int64_t>(now));
  key->wipe();
  // A failed publication does not undo the seal: the lock is already on disk, the exit code stays
  // 0, and key_published carries the outcome in the JSON.
  const bool published = outcome != intent_block::Publication::failed;
  if (cmd.json) {
    Json doc = Json::object();
    doc["lock"] = path->string();
    doc["digest"] = signed_spec->digest;
    doc["version"] = signed_spec->spec.version;
    doc["key_id"] = signed_spec->signature.key_id;
    doc["key_published"] = published;
    out << json::dump(doc) << "\n";
    return 0;
  }
  out << "\n" << term::green(term::bold("✓ sealed")) << " " << term::bold(fmt::format("v{}", signed_spec->spec.version))
      << "\n";
  out << "  " << term::dim("digest") << "  " << term::dim(short_digest(signed_spec->digest)) << "\n";
  out << "  " << term::dim("key   ") << "  " << term::dim(signed_spec->signature.key_id) << "\n";
  out << "  " << term::dim("lock  ") << "  " << term::dim(rel(root, *path)) << "\n";
  out << "\n  " << term::dim("commit .zelk/env.lock.json and .zelk/team/keys.jsonl so every place can verify it")
      << "\n\n";
  return 0;
}

Result<int> verify(const Verify& cmd, const stdfs::path& root, std::ostream& out) {
  auto d = worktree_scripts::declared(root);
  if (!d) return fail(d.error().message);
  if (cmd.json) {
    auto digest = d->spec.digest();
    if (!digest) return std::unexpected(digest.error());
    Json doc = Json::object();
    doc["trust"] = d->trust.to_json();
    doc["digest"] = *digest;
    doc["version"] = d->spec.version;
    doc["may_apply"] = d->trust.may_apply();
    out << json::dump(doc) << "\n";
  } else {
    out << "\n  " << term::dim("seal") << "  " << trust_line(d->trust) << "\n\n";
  }
  // Both output forms share this exit code, so a script can test the seal without reading the
  // text.
  return d->trust.may_apply() ? 0 : 1;
}

// An unreviewed spec runs its commands only with the person's consent: the
// flag, or a yes to the question. Nobody to ask is a refusal, never a yes.
Result<void> consent(const Apply& cmd, const stdfs::path& root, const Ask& ask) {
  // The flag is looked at first, so with it the declaration is not even read here.
  if (cmd.yes) return {};
  auto d = worktree_scripts::declared(root);
  if (!d) return fail(d.error().message);
  if (!d->trust.needs_consent()) return {};
  const std::string state = d->trust.describe();
  // An empty Ask is not called and counts as no answer. There are three outcomes: no answer
  // refuses and points to --yes, a no reports that the commands were not approved, and only a yes
  // lets apply() go on.
  const std::optional<bool> answer =
      ask ? ask(fmt::format("The declared environment is {}. Its commands have not been reviewed by a teammate. "
                            "Run them on this machine?",
                            state))
          : std::nullopt;
  if (!answer)
    return fail(fmt::format("refusing to apply — {}; nobody vouches for its commands. Read .zelk/settings.toml, "
                            "then run `zelk env apply --yes` to run them anyway",
                            state));
  if (!*answer) return fail("not applied — the declared environment's commands were not approved");
  return {};
}

// Consent has to come before bring_to_spec, which runs the declared commands. A report that falls
// short of the spec is still printed in full, and then gives exit code 1 rather than an error.
Result<int> apply(const Apply& cmd, const stdfs::path& root, std::ostream& out, const Ask& ask) {
  if (auto ok = consent(cmd, root, ask); !ok) return std::unexpected(ok.error());
  auto report = worktree_scripts::bring_to_spec(root, root, !cmd.no_deps, cmd.json, {}, cmd.force);
  if (!report) return fail(report.error().message);
  if (cmd.json) out << json::dump(report->to_json()) << "\n";
  else print_report(out, *report);
  return report->at_spec ? 0 : 1;
}

Result<int> down(const Down& cmd, const stdfs::path& root, std::ostream& out) {
  auto stopped = worktree_scripts::teardown(root, root, cmd.json, {});
  if (!stopped) return fail(stopped.error().message);
  if (cmd.json) {
    Json doc = Json::object();
    doc["stopped"] = *stopped;
    out << json::dump(doc) << "\n";
  } else {
    // Having nothing to stop is a success too: it prints 0 and returns 0.
    out << term::green(term::bold("✓ down")) << " " << *stopped << " command(s)\n";
  }
  return 0;
}

}  // namespace

// The colour depends on the position of the alternative inside the variant, so reordering the
// alternatives would change colours without a compile error. Index 3 and anything after it is
// shown in bold red.
std::string trust_line(const TrustState& trust) {
  const std::string text = trust.describe();
  switch (trust.state.index()) {
    case 0: return term::green(text);
    case 1: return term::cyan(text);
    case 2: return term::dim(text);
    default: return term::red(term::bold(text));
  }
}

// Gives each step one line with a mark, title, kind and status. The step's detail appears only for
// unsatisfied and failed steps; the other two states have a fixed word.
void print_report(std::ostream& out, const EnvReport& report) {
  for (const auto& step : report.steps) {
    std::string mark, status;
    switch (step.state) {
      case StepState::already_at_spec:
        mark = term::green("✓");
        status = term::dim("already");
        break;
      case StepState::brought:
        mark = term::green("✓");
        status = term::cyan("brought");
        break;
      case StepState::unsatisfied:
        mark = term::yellow("·");
        status = term::yellow(step.detail);
        break;
      case StepState::failed:
        mark = term::red("✗");
        status = term::red(step.detail);
        break;
    }
    // The kind is padded before it is coloured, because pad() would count the colour codes as
    // characters and the columns would shift.
    out << "  " << mark << " " << pad(step.title, 34) << " "
        << term::dim(pad(zelk_env::plan::kind_name(step.kind), 10)) << " " << status << "\n";
  }
  const std::string summary = report.summary();
  out << "\n  " << (report.at_spec ? term::green(summary) : term::yellow(summary)) << "\n\n";
}

// Compares component by component, without touching the disk. With root /w/p, the path
// /w/p/.zelk/x becomes .zelk/x, while /w/pq/x is returned whole because pq is not p. A path equal
// to the root gives an empty string.
std::string rel(const stdfs::path& root, const stdfs::path& path) {
  auto r = path.begin();
  for (auto it = root.begin(); it != root.end(); ++it, ++r) {
    if (it->empty() && std::next(it) == root.end()) break;  // a trailing separator
    if (r == path.end() || *r != *it) return path.string();
  }
  stdfs::path rest;
  for (; r != path.end(); ++r) rest /= *r;
  return rest.string();
}

std::string short_digest(std::string_view digest) { return lock::short_digest(digest); }

// Returns an empty Ask when ZELK_NONINTERACTIVE is set or when standard input or output is not a
// terminal; consent() takes that as nobody to ask. This is decided once, when the Ask is built.
Ask terminal_ask(const repo::Context& context) {
  const bool person = !context.var("ZELK_NONINTERACTIVE") && ::isatty(STDIN_FILENO) == 1 && ::isatty(STDOUT_FILENO) == 1;
  if (!person) return {};
  return [](std::string_view question) -> std::optional<bool> {
    // The question goes to the controlling terminal itself, opened anew for each question, so it
    // stays out of standard output.
    fs::UniqueFd tty(::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (tty.get() < 0) return std::nullopt;
    const std::string prompt = "? " + std::string(question) + " (y/N) ";
    // An unknown word brings the question up again. After three of them there is no answer, which
    // consent() treats as a refusal.
    for (int attempt = 0; attempt < 3; ++attempt) {
      if (::write(tty.get(), prompt.data(), prompt.size()) != static_cast<ssize_t>(prompt.size())) return std::nullopt;
      std::string line;
      char c = 0;
      ssize_t n = 0;
      while ((n = ::read(tty.get(), &c, 1)) == 1 && c != '\n' && c != '\r') line.push_back(c);
      if (n <= 0 && line.empty()) return std::nullopt;  // the terminal went away: no answer
      // Input that ends after some characters is still judged, so a "y" without a newline is a
      // yes. Case and surrounding blanks do not matter, and an empty line means no.
      const std::string word = text::to_lower_ascii(text::trim(line));
      if (word.empty() || word == "n" || word == "no") return false;
      if (word == "y" || word == "yes") return true;
    }
    return std::nullopt;
  };
}

Result<int> handle(const EnvSubcommands& command, const repo::Context& context, std::ostream& out, const Ask& ask) {
  // The root comes first, so outside a repository every command fails here, even one that only
  // displays.
  stdfs::path root;
  ZELK_TAKE(root, find_root(context));
  return std::visit(
      [&](const auto& cmd) -> Result<int> {
        using T = std::decay_t<decltype(cmd)>;
        // The final branch takes whatever is left, which today is Down. A new alternative needs
        // its own branch, since down() accepts only a Down.
        if constexpr (std::is_same_v<T, Show>) return show(cmd, root, out);
        else if constexpr (std::is_same_v<T, Sign>) return sign(cmd, context, root, out);
        else if constexpr (std::is_same_v<T, Verify>) return verify(cmd, root, out);
        else if constexpr (std::is_same_v<T, Apply>) return apply(cmd, root, out, ask);
        else return down(cmd, root, out);
      },
      command);
}

}  // namespace zelk::env_cmd
