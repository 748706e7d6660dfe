/*
 * Turns a declared package or pinned tool into shell text: a check that exits 0 when the entry is
 * in place, an install that puts it there, and the program the generated commands need. Nothing is
 * run here. package_commands and toolchain_commands pick a template by the derudur name and return
 * UnknownDerudur for a name they don't handle. Commands that the entry brings itself replace the
 * generated ones.
 */
#include "zelk_env/derudurs.hpp"

#include <fmt/format.h>

#include <vector>

namespace zelk_env::derudurs {

namespace {

// Makes `$S` expand to sudo unless the user is root.
constexpr std::string_view kSudo = "S=; [ \"$(id -u)\" = 0 ] || S=sudo; ";

std::string go_program(std::string_view name) {
  std::string_view module = name.substr(0, name.find('@'));
  std::vector<std::string_view> pieces;
  std::size_t pos = 0;
  // The `<=` lets a trailing slash through for one last round, where the empty piece is dropped
  // and the loop breaks.
  while (pos <= module.size()) {
    std::size_t slash = module.find('/', pos);
    std::string_view piece = module.substr(pos, slash == std::string_view::npos ? std::string_view::npos : slash - pos);
    if (!piece.empty()) pieces.push_back(piece);
    if (slash == std::string_view::npos) break;
    pos = slash + 1;
  }
  if (pieces.empty()) return std::string(module);
  std::string_view last = pieces.back();
  auto is_major = [](std::string_view p) {
    if (p.size() < 2 || p.front() != 'v') return false;
    for (char c : p.substr(1))
      if (c < '0' || c > '9') return false;
    return true;
  };
  // A name that is only "v2" keeps it, as there is no earlier piece to fall back on.
  if (is_major(last) && pieces.size() >= 2) last = pieces[pieces.size() - 2];
  return std::string(last);
}

}  // namespace

std::string UnknownDerudur::message() const {
  return fmt::format("{}: Zelk doesn't know the `{}` derudur — give the entry its own `check` and `install`", entry,
                     derudur);
}

// Nothing can be escaped inside single quotes, so each quote in the text closes the string, adds
// an escaped quote and opens it again: it's becomes 'it'\''s'. Empty text gives '', which the
// shell still sees as one argument.
std::string sq(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  out += '\'';
  return out;
}

std::string spec_at(std::string_view name, const std::optional<std::string>& version) {
  if (version) return fmt::format("{}@{}", name, *version);
  return std::string(name);
}

Commands node_style(const spec::Package& p, const std::optional<std::string>& version) {
  const std::string g = p.global ? "-g" : "";
  const std::string spec = sq(spec_at(p.name, version));
  return {fmt::format("{} {} --depth=0 {} >/dev/null 2>&1", "npm ls", g, spec),
          fmt::format("{} {} {}", "npm install", g, spec), "npm"};
}

// The derudur name is looked at only when at least one command has to be generated, so an entry
// with both of its own works under any name and needs no program.
std::expected<Commands, UnknownDerudur> package_commands(const spec::Package& p) {
  if (p.check && p.install) return Commands{p.check, p.install, std::nullopt};
  const std::string& m = p.derudur;
  const std::string n = sq(p.name);
  const std::string g = p.global ? "-g" : "";
  const auto& ver = p.version;
  Commands c;
  if (m == "npm") {
    c = node_style(p, ver);
  } else if (m == "pnpm") {
    c.needs = "pnpm";
    // The space after the name ends it, so "foo" isn't taken as present because "foo-bar 1.0" is
    // listed. The bun check uses "@" and the cargo check " v" in the same way.
    c.check = fmt::format("pnpm ls {} --depth 0 2>/dev/null | grep -qF {}", g,
                          ver ? sq(p.name + " " + *ver) : sq(p.name + " "));
    c.install = fmt::format("pnpm add {} {}", g, sq(spec_at(p.name, ver)));
  } else if (m == "bun") {
    c.needs = "bun";
    c.check = fmt::format("bun pm ls {} 2>/dev/null | grep -qF {}", g, ver ? sq(spec_at(p.name, ver)) : sq(p.name + "@"));
    c.install = fmt::format("bun add {} {}", g, sq(spec_at(p.name, ver)));
  } else if (m == "pip" || m == "pip3" || m == "python") {
    c.needs = "python3";
    if (ver) {
      // -x compares the whole line, so a pin of 1.2 isn't met by "Version: 1.2.3". The pipeline's
      // exit code is that of grep.
      c.check = fmt::format("python3 -m pip show {} 2>/dev/null | grep -qx {}", n, sq("Version: " + *ver));
      c.install = fmt::format("python3 -m pip install {}", sq(p.name + "==" + *ver));
    } else {
      c.check = fmt::format("python3 -m pip show {} >/dev/null 2>&1", n);
      c.install = fmt::format("python3 -m pip install {}", n);
    }
  } else if (m == "cargo") {
    c.needs = "cargo";
    c.check = fmt::format("cargo install --list 2>/dev/null | grep -qF {}",
                          ver ? sq(p.name + " v" + *ver) : sq(p.name + " v"));
    c.install = ver ? fmt::format("cargo install {} --version {} --locked", n, sq(*ver))
                    : fmt::format("cargo install {} --locked", n);
  } else if (m == "go") {
    c.needs = "go";
    const std::string prog = sq(go_program(p.name));
    // A pinned version is looked for in the module data that Go embeds in the binary. Without a
    // pin, being on the PATH is enough.
    c.check = ver ? fmt::format("go version -m \"$(command -v {})\" 2>/dev/null | grep -qF {}", prog, sq(*ver))
                  : fmt::format("command -v {} >/dev/null 2>&1", prog);
    c.install = fmt::format("go install {}", sq(p.name + "@" + (ver ? *ver : std::string("latest"))));
  } else if (m == "gem") {
    c.needs = "gem";
    // gem reads this as a regular expression. Without the anchors "rake" would also match
    // "rake-compiler".
    const std::string pattern = sq("^" + p.name + "$");
    c.check = ver ? fmt::format("gem list -i {} -v {} >/dev/null 2>&1", pattern, sq(*ver))
                  : fmt::format("gem list -i {} >/dev/null 2>&1", pattern);
    c.install = ver ? fmt::format("gem install {} -v {}", n, sq(*ver)) : fmt::format("gem install {}", n);
  } else if (m == "brew") {
    c.needs = "brew";
    c.check = ver ? fmt::format("brew list --versions {} 2>/dev/null | grep -qF {}", n, sq(*ver))
                  : fmt::format("brew list --versions {} >/dev/null 2>&1", n);
    c.install = fmt::format("brew install {}", sq(spec_at(p.name, ver)));
  } else if (m == "apt" || m == "apt-get") {
    c.needs = "apt-get";
    c.check = ver ? fmt::format("dpkg -s {} 2>/dev/null | grep -qx {}", n, sq("Version: " + *ver))
                  : fmt::format("dpkg -s {} >/dev/null 2>&1", n);
    c.install = fmt::format("{}$S apt-get update && $S apt-get install -y {}", kSudo,
                            ver ? sq(p.name + "=" + *ver) : n);
  } else if (m == "dnf" || m == "yum") {
    c.needs = "dnf";
    c.check = fmt::format("rpm -q {} >/dev/null 2>&1", n);
    c.install = fmt::format("{}$S dnf install -y {}", kSudo, ver ? sq(p.name + "-" + *ver) : n);
  } else if (m == "apk") {
    c.needs = "apk";
    c.check = fmt::format("apk info -e {} >/dev/null 2>&1", n);
    c.install = fmt::format("{}$S apk add --no-cache {}", kSudo, ver ? sq(p.name + "=" + *ver) : n);
  } else {
    return std::unexpected(UnknownDerudur{m, "package " + p.name});
  }
  // An entry may bring just one of the two commands. It replaces that half, while the other half
  // and `needs` stay as generated.
  if (p.check) c.check = p.check;
  if (p.install) c.install = p.install;
  return c;
}

std::string probe_check(std::string_view name, std::string_view version) {
  std::string probe;
  if (name == "go" || name == "golang") probe = "go version";
  else if (name == "node" || name == "nodejs") probe = "node --version";
  else if (name == "rust" || name == "rustc") probe = "rustc --version";
  else if (name == "java" || name == "jdk") probe = "java -version";
  else if (name == "zig") probe = "zig version";
  else if (name == "python" || name == "python3") probe = "python3 --version";
  else if (name == "erlang") probe = "erl -noshell -eval 'io:format(erlang:system_info(otp_release)),halt().'";
  else probe = fmt::format("{} --version", name);
  // The braces group the probe so that the redirection covers all of it. stderr has to be merged
  // in because `java -version` prints there. For go 1.22 the result is { go version ; } 2>&1 |
  // grep -qF '1.22'.
  return fmt::format("{{ {} ; }} 2>&1 | grep -qF {}", probe, sq(version));
}

std::expected<Commands, UnknownDerudur> toolchain_commands(const std::optional<std::string>& derudur,
                                                           const spec::Tool& tool) {
  if (tool.check && tool.install) return Commands{tool.check, tool.install, std::nullopt};
  Commands c;
  const std::string n = sq(tool.name);
  const std::string v = sq(tool.version);
  // With no derudur the tool can be checked but not obtained: install stays empty unless the tool
  // brings its own.
  if (!derudur) {
    c.check = probe_check(tool.name, tool.version);
  } else if (*derudur == "proto") {
    c.needs = "proto";
    c.check = fmt::format("proto list {} 2>/dev/null | grep -qF {}", n, v);
    c.install = fmt::format("proto install {} {} --pin global", n, v);
  } else if (*derudur == "mise") {
    c.needs = "mise";
    c.check = fmt::format("mise ls --installed {} 2>/dev/null | grep -qF {}", n, v);
    const std::string s = sq(spec_at(tool.name, tool.version));
    c.install = fmt::format("mise install {0} && mise use -g {0}", s);
  } else if (*derudur == "asdf") {
    c.needs = "asdf";
    c.check = fmt::format("asdf list {} 2>/dev/null | grep -qF {}", n, v);
    // Adding a plugin that is already there fails, hence the `|| true`. The version is made global
    // only if its install succeeded.
    c.install =
        fmt::format("asdf plugin add {0} >/dev/null 2>&1 || true; asdf install {0} {1} && asdf global {0} {1}", n, v);
  } else {
    return std::unexpected(UnknownDerudur{*derudur, "toolchain " + tool.name});
  }
  if (tool.check) c.check = tool.check;
  if (tool.install) c.install = tool.install;
  return c;
}

}  // namespace zelk_env::derudurs
