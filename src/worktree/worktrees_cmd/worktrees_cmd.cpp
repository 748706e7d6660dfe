// `zelk worktrees list`, `whoami`, `say`, `inbox`, `assign` and `mine`.

#include "worktree/worktrees_cmd/worktrees_cmd.hpp"

#include <cctype>
#include <chrono>
#include <vector>
#include <limits>

#include <fmt/format.h>

#include "session/record_files/process_alive.hpp"
#include "session/sentinel/sentinel.hpp"
#include "session/session_store/session_store.hpp"
#include "session/worktree_paths/worktree_paths.hpp"
#include "worktree/worktree_plane/discovery.hpp"
#include "worktree/worktree_plane/worktree_plane.hpp"
#include "zelk/json.hpp"
#include "zelk/paint.hpp"

namespace zelk::worktrees_cmd {

namespace {

namespace plane = worktree_plane;

// Runs the worktree commands: each builds a Plane, asks the control plane for an answer, and
// prints it either as JSON or as terminal text, returning 0 or 1 as the exit status. The list,
// whoami, say and inbox commands first refuse to run outside a repository, while assign and mine
// rely on the `error` member of the answer. The board is drawn by render_board from the JSON
// document and a given time alone, through small readers that turn a missing or mistyped member
// into an empty, zero or false value. Clock times before the epoch count as 0.
std::uint64_t now_secs(const repo::Context& ctx) {
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(ctx.now().time_since_epoch()).count();
  return s < 0 ? 0 : static_cast<std::uint64_t>(s);
}

// Everything one call of the control plane needs, built once per command.
struct Plane {
  // `env` keeps references to `ctx` and to this object's own sentinel, so `ctx` must outlive the
  // Plane, and a copied Plane would still refer to the sentinel of the original. The clock lambda
  // holds its own copy of the context.
  Plane(const repo::Context& ctx, std::uint32_t pid)
      : sentinel(ctx.cwd, [ctx] { return now_secs(ctx); }),
        env{ctx, sentinel, {}, std::nullopt, record_files::process_alive} {
    // The session store is needed just to find the active session, so it ends with the
    // constructor. Without an active session the caller becomes `cli` and session_agent stays
    // empty, which keeps the fallback name from being taken for a real agent.
    const session::SessionDerudur sessions(ctx, pid);
    if (auto active = sessions.get_active_session()) {
      env.caller = {active->session_id, active->agent_id};
      env.session_agent = active->agent_id;
    } else {
      env.caller = {sentinel.cli_session_id(), "cli"};
    }
  }
  // Must stay declared before `env`: members are initialised in declaration order, and `env` is
  // given a reference to this one.
  sentinel::SentinelDerudur sentinel;
  plane::Env env;
};

// True means the command must stop, with the message already written. It goes to the error stream
// as plain text even when JSON was asked for, so standard output stays empty.
bool not_a_repo(const repo::Context& ctx, Io io) {
  if (worktree_paths::repo_root_from(ctx.cwd)) return false;
  io.err << "  " << term::Paint{io.colour_err}.red("✗")
         << "  not inside a git repository — worktrees are a repo-level view\n";
  return true;
}

// A missing key, a null and a value of another type all read as an empty string, so callers cannot
// tell these from text that is really empty.
std::string text_of(const Json& o, const char* key) {
  auto it = o.find(key);
  return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// An answer of the control plane that carries an `error`: its line (and the
// known checkouts) on the error stream.
bool report_error(const Json& o, Io io) {
  // False means nothing was printed and the caller goes on to show the answer; true means it
  // should return a failing status.
  if (!o.is_object() || !o.contains("error")) return false;
  const term::Paint p{io.colour_err};
  io.err << fmt::format("  {}  {}\n", p.red("✗"), text_of(o, "error"));
  if (auto it = o.find("known_checkouts"); it != o.end() && it->is_array()) {
    // The separator depends on whether a name has been added yet, not on the position, so a
    // skipped non-string entry leaves no stray comma.
    std::string names;
    for (const auto& n : *it)
      if (n.is_string()) names += (names.empty() ? "" : ", ") + n.get<std::string>();
    io.err << fmt::format("  {}  {}\n", p.dim("  "), p.dim(names));
  }
  return true;
}

// ---- the board ----------------------------------------------------------------

std::string count(std::uint64_t n, std::string_view noun) {
  // Forms the plural by adding an `s`, so the noun must be regular. Everything but 1 takes it: `0
  // agents`, `1 agent`, `2 agents`.
  return fmt::format("{} {}{}", n, noun, n == 1 ? "" : "s");
}

// Rounds down to the largest unit that fits: 59 gives `59s`, 3599 gives `59m`, 7200 gives `2h` and
// 86400 gives `1d`. A time ahead of `now` counts as age 0, since the unsigned subtraction would
// otherwise wrap to a huge number.
std::string age(std::uint64_t now, std::uint64_t t) {
  const std::uint64_t a = now > t ? now - t : 0;
  if (a < 60) return fmt::format("{}s", a);
  if (a < 3600) return fmt::format("{}m", a / 60);
  if (a < 86400) return fmt::format("{}h", a / 3600);
  return fmt::format("{}d", a / 86400);
}

// Counts UTF-8 code points by skipping continuation bytes, those whose top two bits are 10. A
// two-byte `é` therefore counts once.
std::size_t chars(std::string_view s) {
  std::size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

// Only widens: text already at or over `width` comes back unchanged. Colour has to be applied
// after padding, because escape codes would be counted as characters.
std::string padded(std::string s, std::size_t width) {
  for (std::size_t n = chars(s); n < width; ++n) s += ' ';
  return s;
}

// The first `n` characters.
std::string first_chars(std::string_view s, std::size_t n) {
  // Stops at the lead byte of character n + 1, not right after the lead byte of character n, so
  // the last kept character keeps all its bytes. For `aéb` and n = 2 that is three bytes, `aé`.
  std::size_t at = 0, seen = 0;
  while (at < s.size()) {
    if ((static_cast<unsigned char>(s[at]) & 0xC0) != 0x80) {
      if (seen == n) break;
      ++seen;
    }
    ++at;
  }
  return std::string(s.substr(0, at));
}

// Skips the leading characters and cuts at the next lead byte, so no character is split.
// `session-0001-aaaaaaaa` has 21 characters, so n = 8 skips 13 and leaves `aaaaaaaa`.
std::string last_chars(std::string_view s, std::size_t n) {
  const std::size_t total = chars(s);
  if (total <= n) return std::string(s);
  std::size_t skip = total - n, at = 0;
  while (at < s.size()) {
    if ((static_cast<unsigned char>(s[at]) & 0xC0) != 0x80) {
      if (skip == 0) break;
      --skip;
    }
    ++at;
  }
  return std::string(s.substr(at));
}

// Returns a reference into `o`, so `o` must outlive its use and must not be a temporary. The
// static empty array gives a missing or non-array member something lasting to refer to, and
// callers can loop without a check.
const Json& items(const Json& o, const char* key) {
  static const Json none = Json::array();
  auto it = o.is_object() ? o.find(key) : o.end();
  return it != o.end() && it->is_array() ? *it : none;
}
// Unsigned values are taken first so that those above the signed 64-bit maximum survive. Negative
// numbers become 0, and so do fractions, strings and missing members.
std::uint64_t num(const Json& o, const char* key) {
  auto it = o.is_object() ? o.find(key) : o.end();
  if (it == o.end() || !it->is_number_integer()) return 0;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  const auto v = it->get<std::int64_t>();
  return v < 0 ? 0 : static_cast<std::uint64_t>(v);
}
// Only a JSON `true` counts; the number 1 or the text "true" reads as false.
bool flag(const Json& o, const char* key) {
  auto it = o.is_object() ? o.find(key) : o.end();
  return it != o.end() && it->is_boolean() && it->get<bool>();
}
// The match is exact and case-sensitive. An unknown or empty kind gets the dot, so its event still
// has a row.
std::string glyph(std::string_view kind) {
  if (kind == "started") return "▶";
  if (kind == "editing") return "✎";
  if (kind == "intent") return "✦";
  if (kind == "impact") return "⚡";
  if (kind == "zone") return "▣";
  if (kind == "paused") return "⏸";
  if (kind == "abandoned") return "✕";
  if (kind == "committed") return "✔";
  return "·";
}

// Accepts the mode as a number or as text: 1 is `block` and other numbers are `warn`, while text
// is lowercased, so `Block` prints as `block`. An absent mode, or one of another type, reads as
// `warn`.
std::string zone_mode(const Json& zone) {
  auto it = zone.find("mode");
  if (it == zone.end()) return "warn";
  if (it->is_number()) return it->get<long long>() == 1 ? "block" : "warn";
  if (it->is_string()) {
    std::string m = it->get<std::string>();
    for (auto& c : m) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return m;
  }
  return "warn";
}

// Writes one line for the agent and one more for each zone it holds. An agent whose process is
// gone is still listed, with a hollow red mark, because its claims are still on the board.
void print_agent(const Json& a, std::uint64_t now, const term::Paint& p, std::ostream& out) {
  const auto& claims = items(a, "claims");
  std::string held = "holding nothing";
  if (!claims.empty()) {
    std::string labels;
    // At most four labels are spelled out and the rest become a number: five claims end in ` +1`.
    for (std::size_t i = 0; i < claims.size() && i < 4; ++i)
      labels += (i ? ", " : "") + sentinel::claim_label(text_of(claims[i], "function_name"), text_of(claims[i], "file_path"));
    if (claims.size() > 4) labels += fmt::format(" +{}", claims.size() - 4);
    held = labels;
  }
  out << "      " << (flag(a, "alive") ? p.green("●") : p.red("○")) << " " << p.wrap("35", padded(text_of(a, "agent_id"), 10))
      << "  " << held << "  " << p.dim(age(now, num(a, "last_heartbeat")) + " ago") << "\n";
  for (const auto& z : items(a, "zones")) {
    std::string patterns;
    for (const auto& pat : items(z, "patterns"))
      if (pat.is_string()) patterns += (patterns.empty() ? "" : ", ") + pat.get<std::string>();
    out << "          " << p.dim("▣") << " " << p.dim(patterns) << "  " << p.dim(zone_mode(z)) << "\n";
  }
}

}  // namespace

// Sections are written straight to `out` in a fixed order. The contention line is always present,
// while the hidden-checkout footer, stranded claims and messages appear only when there are some.
// Nothing here reads the clock or git, so the same arguments give the same text.
void render_board(const Json& board, bool all, std::uint64_t now, bool colour, std::ostream& out) {
  const term::Paint p{colour};
  const auto magenta = [&](std::string_view t) { return p.wrap("35", t); };
  const auto& cards = items(board, "worktrees");
  // Counts living agents over all cards, before any card is hidden. Listed agents whose process is
  // gone are left out, and so are stranded ones, which belong to no card.
  std::uint64_t live = 0;
  for (const auto& c : cards)
    for (const auto& a : items(c, "agents")) live += flag(a, "alive");
  out << "\n  " << p.bold("🌳 Worktrees") << "   " << p.dim(text_of(board, "root")) << "\n";
  out << "  " << p.dim(count(cards.size(), "checkout")) << "  ·  " << p.dim(count(live, "agent") + " live") << "  ·  "
      << p.dim("trunk " + text_of(board, "trunk")) << "\n";
  std::string rule;
  for (int i = 0; i < 66; ++i) rule += "─";
  out << "  " << p.dim(rule) << "\n";

  const auto& contention = items(board, "contention");
  if (contention.empty()) {
    out << "  " << p.green("✔") << "  " << p.dim("no two agents are holding the same symbol") << "\n";
  } else {
    out << "  " << p.bold_red("⚡ contention") << "  " << p.dim("(" + count(contention.size(), "symbol") + ")") << "\n";
    for (const auto& e : contention) {
      const bool cross = flag(e, "cross_worktree");
      out << "      " << p.bold(sentinel::claim_label(text_of(e, "function"), text_of(e, "file"))) << "  "
          << p.dim(text_of(e, "file")) << "  " << (cross ? p.red("across checkouts") : p.yellow("same checkout")) << "\n";
      const auto& holders = items(e, "holders");
      // Looks for two holders with the same checkout and agent, stopping at the first such pair.
      // Those lines would otherwise look identical, so each holder of the symbol then gets the
      // last 8 characters of its session.
      bool shared = false;
      for (std::size_t i = 0; i < holders.size() && !shared; ++i)
        for (std::size_t j = i + 1; j < holders.size() && !shared; ++j)
          shared = text_of(holders[i], "worktree") == text_of(holders[j], "worktree") &&
                   text_of(holders[i], "agent") == text_of(holders[j], "agent");
      for (const auto& h : holders)
        out << "          " << p.cyan(text_of(h, "worktree")) << " " << magenta(text_of(h, "agent"))
            << (shared ? p.dim(" " + last_chars(text_of(h, "session"), 8)) : "")
            << (flag(h, "alive") ? "" : p.dim(" (process gone)")) << "\n";
    }
  }
  out << "\n";

  std::uint64_t hidden = 0, hidden_dirty = 0;
  for (const auto& c : cards) {
    // Uncommitted files or commits ahead are not reasons to show a card; without `all` it needs
    // someone or something to attend to. Such a card is counted for the footer instead.
    const bool shown = all || flag(c, "is_here") || !items(c, "agents").empty() || num(c, "inbox") > 0 ||
                       flag(c, "missing") || flag(c, "locked");
    if (!shown) {
      ++hidden;
      // Adds one per checkout, not per file: a hidden card with 3 changed files raises this by 1.
      hidden_dirty += num(c, "dirty_files") > 0;
      continue;
    }
    const std::string token = text_of(c, "token");
    // With no branch name the heading falls back to the commit, as in `detached @ abc123`.
    const auto branch = json::string_member(c, "branch");
    out << "  " << (flag(c, "is_here") ? p.bold_green("▸ " + token) : p.bold("  " + token)) << "  "
        << p.cyan(branch ? *branch : "detached @ " + text_of(c, "head")) << "\n";
    std::vector<std::string> details;
    if (num(c, "dirty_files") > 0) details.push_back(count(num(c, "dirty_files"), "file") + " uncommitted");
    // Either count being above zero prints both, so one commit ahead reads `↑1 ↓0`.
    if (num(c, "ahead") > 0 || num(c, "behind") > 0)
      details.push_back(fmt::format("↑{} ↓{}", num(c, "ahead"), num(c, "behind")));
    if (flag(c, "locked")) details.push_back("locked");
    if (flag(c, "missing")) details.push_back("directory missing");
    if (num(c, "inbox") > 0) details.push_back(fmt::format("{} unread", num(c, "inbox")));
    if (!details.empty()) {
      std::string joined;
      for (const auto& d : details) joined += (joined.empty() ? "" : "  ·  ") + d;
      out << "      " << p.dim(joined) << "\n";
    }
    const auto& agents = items(c, "agents");
    if (agents.empty()) out << "      " << p.dim("no agent working here") << "\n";
    for (const auto& a : agents) print_agent(a, now, p, out);
    for (const auto& ev : items(c, "events")) {
      // The symbol is preferred as the more precise target, then the file, then a dash, so the row
      // keeps its shape.
      const std::string target =
          json::string_member(ev, "symbol").value_or(json::string_member(ev, "file").value_or("—"));
      out << "      " << p.dim(glyph(text_of(ev, "kind"))) << " " << p.dim(target) << "  " << p.dim(text_of(ev, "actor"))
          << "\n";
    }
    out << "\n";
  }
  // Stays 0 when `all` is set, so the full listing never prints this footer.
  if (hidden > 0) {
    const std::string dirty =
        hidden_dirty > 0 ? ", " + count(hidden_dirty, "checkout") + " with uncommitted work" : std::string();
    out << "  " << p.dim("+" + count(hidden, "unattended checkout")) << "  "
        << p.dim("nobody working there" + dirty + " — `zelk worktrees list --all` lists them") << "\n\n";
  }
  if (const auto& stranded = items(board, "stranded"); !stranded.empty()) {
    out << "\n  " << p.bold_yellow("⚠ stranded") << "  " << p.dim("claims held from a checkout git no longer lists") << "\n";
    // A stranded record without a worktree name is shown under `main`.
    for (const auto& s : stranded)
      out << "      " << p.yellow(json::string_member(s, "worktree").value_or("main")) << "  "
          << magenta(text_of(s, "agent_id")) << "  " << p.dim(count(items(s, "claims").size(), "symbol") + " held")
          << "\n";
    out << "      " << p.dim("release them with `zelk sentinel release --session <id>`") << "\n";
  }
  if (const auto& messages = items(board, "messages"); !messages.empty()) {
    out << "\n  " << p.bold("recent messages") << "\n";
    // Takes the first five in the order the board gives them; nothing is sorted here, so the
    // newest must already come first.
    for (std::size_t i = 0; i < messages.size() && i < 5; ++i) {
      const Json& m = messages[i];
      // A checkout target wins over a session target, and a message with neither reads `→ all`.
      // Session ids are cut to 12 characters: `cli-main-123456789` shows as `cli-main-123`.
      std::string target = "→ all";
      if (auto w = json::string_member(m, "to_worktree")) target = "→ " + *w;
      else if (auto s = json::string_member(m, "to_session")) target = "→ " + first_chars(*s, 12);
      out << "      " << p.dim(padded(age(now, num(m, "timestamp")), 4)) << "  " << magenta(text_of(m, "from_agent")) << " "
          << p.dim(target) << "  " << first_chars(text_of(m, "content"), 60) << "\n";
    }
  }
  out << "\n";
}

// Fails only outside a repository. `no_git_status` is passed on inverted, as the control plane
// asks whether to include the status.
int run_list(const repo::Context& ctx, std::uint32_t pid, bool json, bool no_git_status, bool all, Io io) {
  if (not_a_repo(ctx, io)) return 1;
  const Plane p(ctx, pid);
  const Json board = plane::plane(p.env, !no_git_status);
  if (json) {
    // dump throws when a string is not valid UTF-8. The placeholder set beforehand is then
    // printed, so the output is still a JSON document and the exit status stays 0.
    std::string text = "{}";
    try {
      text = board.dump(2);
    } catch (const std::exception&) {
    }
    io.out << text << "\n";
    return 0;
  }
  render_board(board, all, now_secs(ctx), io.colour_out, io.out);
  return 0;
}

// Resolves the identity through the same Plane the commands use, so both agree on who is calling.
// The session comes first in the pair and the agent second.
std::pair<std::string, std::string> sender(const repo::Context& ctx, std::uint32_t pid) {
  const Plane p(ctx, pid);
  return {p.env.caller.session, p.env.caller.agent};
}

// Text output reads each member with text_of, so one that is null or absent leaves its label with
// an empty value.
int run_whoami(const repo::Context& ctx, bool json, Io io) {
  if (not_a_repo(ctx, io)) return 1;
  const Plane pl(ctx, 0);
  const Json w = plane::whoami(pl.env);
  if (json) {
    io.out << json::dump_pretty(w) << "\n";
    return 0;
  }
  const term::Paint p{io.colour_out};
  auto line = [&](std::string_view label, const std::string& value) {
    io.out << fmt::format("  {}  {}\n", p.dim(label), value);
  };
  io.out << "\n";
  line("you are in", p.bold_green(text_of(w, "token")));
  line("on branch  ", p.cyan(text_of(w, "branch")));
  line("checkout   ", text_of(w, "checkout"));
  line("repository ", text_of(w, "repo_root"));
  io.out << "\n";
  line("shared with every checkout ", text_of(w, "shared_plane"));
  line("private to this checkout   ", text_of(w, "private_plane"));
  io.out << "\n";
  return 0;
}

int run_say(const repo::Context& ctx, std::uint32_t pid, const std::string& message,
            const std::optional<std::string>& to, bool json, Io io) {
  if (not_a_repo(ctx, io)) return 1;
  const Plane pl(ctx, pid);
  // The checkout names are needed to tell a checkout from an agent, since a bare word may be
  // either. Without `to` the address is left empty, which reaches everyone.
  const plane::Address address =
      to ? plane::parse_address(*to, worktree_plane::checkout_names(ctx.cwd)) : plane::Address{};
  const sentinel::SentinelMessage sent = plane::send_addressed(pl.env, address, message);
  // Counted after sending and used only for the report: a message that reaches nobody is still
  // sent and the command still returns 0.
  const std::uint64_t listening = plane::reach_of(pl.env, address);
  if (json) {
    Json doc = Json::object();
    doc["sent"] = sentinel::to_json(sent);
    doc["to"] = plane::describe(address);
    doc["recipients"] = listening;
    io.out << json::dump_pretty(doc) << "\n";
    return 0;
  }
  const term::Paint p{io.colour_out};
  if (listening > 0)
    io.out << fmt::format("  {}  {}\n", p.green("sent"),
                          p.dim(fmt::format("→ {} ({} listening)", plane::describe(address), listening)));
  else
    io.out << fmt::format(
        "  {}  {}\n", p.yellow("sent"),
        p.dim(fmt::format("→ {}, but no agent is currently claiming work there", plane::describe(address))));
  return 0;
}

// Reading changes state: messages are marked read in both output forms, including those beyond the
// limit.
int run_inbox(const repo::Context& ctx, std::uint32_t pid, std::size_t limit, const std::optional<std::string>& agent,
              bool json, Io io) {
  if (not_a_repo(ctx, io)) return 1;
  const Plane pl(ctx, pid);
  std::optional<std::string> reader = agent;
  // An explicit agent wins, then the active session's agent. The fallback name `cli` is no real
  // agent, so it leaves the reader unset.
  if (!reader && pl.env.caller.agent != "cli") reader = pl.env.caller.agent;
  // A limit of 0 is no limit here: the reader's own 0 would list nothing.
  const auto entries = plane::read_messages_as(
      pl.env, reader, limit == 0 ? std::numeric_limits<std::uint64_t>::max() : static_cast<std::uint64_t>(limit));
  if (json) {
    Json arr = Json::array();
    for (const auto& [m, unread] : entries) {
      Json e = Json::object();
      e["message"] = sentinel::to_json(m);
      e["unread"] = unread;
      arr.push_back(std::move(e));
    }
    io.out << json::dump_pretty(arr) << "\n";
    return 0;
  }
  const term::Paint p{io.colour_out};
  io.out << "\n";
  if (entries.empty()) io.out << "  " << p.dim("nothing addressed to this checkout") << "\n";
  for (const auto& [m, unread] : entries) {
    std::string target;
    // Only messages naming an agent get an arrow, as `→ codex@auckland` or `→ codex`. A missing
    // sender checkout is shown as `main`.
    if (m.to_agent && m.to_worktree) target = fmt::format(" → {}@{}", *m.to_agent, *m.to_worktree);
    else if (m.to_agent) target = fmt::format(" → {}", *m.to_agent);
    io.out << fmt::format("  {} {} {}{}  {}\n", unread ? p.green("●") : p.dim("○"), p.wrap("35", m.from_agent),
                          p.dim(fmt::format("in {}", m.from_worktree.value_or("main"))),
                          target.empty() ? std::string() : p.cyan(target), m.content);
  }
  io.out << "\n";
  return 0;
}

// An error is a normal answer here. With `json` it is printed whole on standard output, otherwise
// as a line on the error stream, and the status is 1 either way.
int run_assign(const repo::Context& ctx, std::uint32_t pid, const std::string& task, const std::optional<std::string>& to,
               const std::optional<std::string>& in_worktree, bool json, Io io) {
  const Plane pl(ctx, pid);
  const Json o = plane::assign(pl.env, task, to, in_worktree);
  const bool failed = o.is_object() && o.contains("error");
  if (json) {
    io.out << json::dump_pretty(o) << "\n";
    return failed ? 1 : 0;
  }
  if (report_error(o, io)) return 1;
  const term::Paint p{io.colour_out};
  io.out << "\n"
         << fmt::format("  {}  {} {}\n", p.bold_green("assigned"), p.cyan(text_of(o, "assigned")),
                        p.dim(fmt::format("→ {}", text_of(o, "to"))));
  io.out << fmt::format("  {}  {}\n", p.dim("        "), text_of(o, "title"));
  // An absent count reads as 0. That changes only the closing line, since the task is already on
  // the board whether or not anyone is live.
  const std::uint64_t listening = o.value("listening_now", std::uint64_t{0});
  if (listening > 0)
    io.out << fmt::format("  {}  {}\n", p.dim("told    "), p.dim(fmt::format("{} live session(s)", listening)));
  else
    io.out << fmt::format("  {}  {}\n", p.yellow("waiting "), p.dim("on the board — nobody is live there yet"));
  io.out << "\n";
  return 0;
}

// Handles errors as run_assign does. The agent is passed on as given, so when it is absent the
// choice is left to the control plane.
int run_mine(const repo::Context& ctx, std::uint32_t pid, const std::optional<std::string>& agent, std::size_t limit,
             bool json, Io io) {
  const Plane pl(ctx, pid);
  const Json o = plane::mine(pl.env, agent, limit);
  const bool failed = o.is_object() && o.contains("error");
  if (json) {
    io.out << json::dump_pretty(o) << "\n";
    return failed ? 1 : 0;
  }
  if (report_error(o, io)) return 1;
  const term::Paint p{io.colour_out};
  io.out << "\n";
  // A missing list is treated as an empty one, which leads to the `nothing assigned` line and a
  // status of 0.
  const Json tasks = o.value("tasks", Json::array());
  if (tasks.empty()) {
    const std::string here = text_of(o, "worktree");
    io.out << "  " << p.dim(fmt::format("nothing assigned to {}", here.empty() ? "main" : here)) << "\n";
  }
  for (const auto& row : tasks) {
    std::string status = text_of(row, "status");
    if (status.empty()) status = "todo";
    const std::string who = text_of(row, "agent_assignee");
    const std::string tag = who.empty() ? fmt::format("[{}]", status) : fmt::format("[{} · {}]", status, who);
    io.out << fmt::format("  {} {}  {}  {}\n", p.green("●"), p.cyan(text_of(row, "ref")), text_of(row, "title"),
                          p.dim(tag));
  }
  io.out << "\n";
  return 0;
}

}  // namespace zelk::worktrees_cmd
