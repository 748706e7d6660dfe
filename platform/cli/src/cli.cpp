// The declarations, the matches and the parser.

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include <fmt/format.h>

#include "internal.hpp"
#include "zelk/cli.hpp"

namespace zelk::cli {

// ---------------------------------------------------------------------------------------------
// Declarations

namespace {

// Turns command-line words into checked values according to a tree of commands declared
// beforehand. Chained setters on Arg and Command build the tree; parse then walks the words once,
// opening a Level for each subcommand entered and storing raw text in that level's Matches. After
// the last word, finish fills gaps from the environment, then from defaults, and only then checks
// conflicts, groups and requirements, root first. Typed accessors convert the stored text on
// reading and abort when id or kind disagrees with the declaration. Matches points back into the
// Command tree, so the tree must outlive it.
std::string long_from_id(std::string_view id) {
  std::string s(id);
  // Only one trailing underscore goes, which lets an id such as "default_" avoid a C++ keyword and
  // still give the flag "default". Inner underscores become dashes, so "dry_run" gives "dry-run".
  if (!s.empty() && s.back() == '_') s.pop_back();
  std::replace(s.begin(), s.end(), '_', '-');
  return s;
}

// Builds the placeholder shown for a value: "out_dir" gives "OUT_DIR". Inner underscores stay,
// unlike in long_from_id, and only ASCII letters change, whatever the locale.
std::string upper(std::string_view id) {
  std::string s(id);
  if (!s.empty() && s.back() == '_') s.pop_back();
  for (char& c : s) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
  return s;
}

}  // namespace

// The body reads the member id_ because the parameter id has already been moved from. Positionals
// get no long name, since they are matched by place and not by flag.
Arg::Arg(std::string id, Kind kind, bool positional)
    : id_(std::move(id)), kind_(kind), positional_(positional) {
  if (!positional_) long_ = long_from_id(id_);
  value_name_ = upper(id_);
}

Arg Arg::flag(std::string id) { return Arg(std::move(id), Kind::Flag, false); }
Arg Arg::count(std::string id) { return Arg(std::move(id), Kind::Count, false); }
Arg Arg::option(std::string id, Kind kind) { return Arg(std::move(id), kind, false); }
Arg Arg::positional(std::string id, Kind kind) { return Arg(std::move(id), kind, true); }

// The setters return the same Arg by reference so that calls can be chained; a second call to a
// plain setter replaces the earlier value.
Arg& Arg::short_flag(char c) { short_ = c; return *this; }
// Replaces the name derived from the id, while alias adds further spellings beside it.
Arg& Arg::long_flag(std::string name) { long_ = std::move(name); return *this; }
Arg& Arg::alias(std::string long_name) { aliases_.push_back(std::move(long_name)); return *this; }
Arg& Arg::value_name(std::string name) { value_name_ = std::move(name); return *this; }
Arg& Arg::help(std::string description) { help_ = std::move(description); return *this; }
Arg& Arg::required(bool on) { required_ = on; return *this; }
Arg& Arg::default_value(std::string text) { default_ = std::move(text); return *this; }
Arg& Arg::env(std::string variable) { env_ = std::move(variable); return *this; }
// Only a Text argument turns into a Choice. Other kinds keep their own check, and validate
// compares against this word list for Choice alone.
Arg& Arg::choices(std::vector<std::string> words) {
  if (kind_ == Kind::Text) kind_ = Kind::Choice;
  choices_ = std::move(words);
  return *this;
}
// Both ends are inclusive, and the limits apply on top of those of the integer kind. Only the
// integer check in check_value reads them; floats are not limited by it.
Arg& Arg::range(std::int64_t min, std::int64_t max) { range_ = {min, max}; return *this; }
Arg& Arg::list() { list_ = true; return *this; }
// Implies a list: one word "a,b" yields two values, and repeating the option appends more.
Arg& Arg::comma_list() { list_ = true; comma_ = true; return *this; }
// Implies a list that, once it holds a value, swallows all the following words, dashed ones
// included.
Arg& Arg::var_args() { list_ = true; var_args_ = true; return *this; }
Arg& Arg::allow_hyphen_values() { hyphen_values_ = true; return *this; }
Arg& Arg::hidden() { hidden_ = true; return *this; }
Arg& Arg::global() { global_ = true; return *this; }
// Appends, so several calls add up. Declaring the conflict on one of the two arguments is enough,
// because check_rules tests each present argument against the ids it lists.
Arg& Arg::conflicts_with(std::vector<std::string> ids) {
  conflicts_.insert(conflicts_.end(), ids.begin(), ids.end());
  return *this;
}
Arg& Arg::requires_args(std::vector<std::string> ids) {
  requires_.insert(requires_.end(), ids.begin(), ids.end());
  return *this;
}
// Makes the argument required by itself, without a call to required: check_rules demands it
// whenever none of these ids is present.
Arg& Arg::required_unless(std::vector<std::string> ids) {
  unless_.insert(unless_.end(), ids.begin(), ids.end());
  return *this;
}
Arg& Arg::hide_default() { hide_default_ = true; return *this; }

Command::Command(std::string name) : name_(std::move(name)) {}
Command& Command::about(std::string description) { about_ = std::move(description); return *this; }
Command& Command::after_help(std::string text) { after_help_ = std::move(text); return *this; }
Command& Command::version(std::string text) { version_ = std::move(text); return *this; }
Command& Command::alias(std::string name) { aliases_.push_back(std::move(name)); return *this; }
Command& Command::hidden() { hidden_ = true; return *this; }
Command& Command::hide_in_help(bool on) { help_hidden_ = on; return *this; }
Command& Command::arg(Arg a) { args_.push_back(std::move(a)); return *this; }
Command& Command::group(Group g) { groups_.push_back(std::move(g)); return *this; }
Command& Command::sub(Command c) { subs_.push_back(std::move(c)); return *this; }
Command& Command::subcommand_required() { sub_required_ = true; return *this; }
Command& Command::help_when_bare() { help_bare_ = true; return *this; }
// Declares the catch-all positional for words handed on to something else. It should be the last
// positional, because a list never gives up its place to a later one.
Command& Command::rest(std::string id) {
  return arg(Arg::positional(std::move(id)).var_args().help("Arguments passed on as they are"));
}

std::string Command::short_about() const { return detail::short_text(about_); }

// Names are searched in a first pass and aliases in a second, so a real name wins even over an
// alias declared earlier. If the first subcommand has the alias "ls" and the second is named "ls",
// the second is returned.
const Command* Command::find_sub(std::string_view name) const {
  for (const Command& c : subs_) {
    if (c.name_ == name) return &c;
  }
  for (const Command& c : subs_) {
    if (std::find(c.aliases_.begin(), c.aliases_.end(), name) != c.aliases_.end()) return &c;
  }
  return nullptr;
}

// Matches real names only, not aliases, and returns null when there is none. The pointer refers to
// the element stored in this command, not to a copy, so changes through it alter the declaration.
Command* Command::find_sub_mut(std::string_view name) {
  for (Command& c : subs_) {
    if (c.name_ == name) return &c;
  }
  return nullptr;
}

const Arg* Command::find_arg(std::string_view id) const {
  for (const Arg& a : args_) {
    if (a.id() == id) return &a;
  }
  return nullptr;
}

// Help and version that were asked for count as success. Everything else gives 2, including
// HelpOnBare, where help is shown because nothing was typed.
int ParseError::status() const {
  return kind == ErrorKind::DisplayHelp || kind == ErrorKind::DisplayVersion ? 0 : 2;
}
// Follows the status, so requested help can be piped while errors and HelpOnBare stay out of
// standard output.
bool ParseError::to_stdout() const { return status() == 0; }

std::optional<Shell> shell_from_name(std::string_view name) {
  for (std::size_t i = 0; i < std::size(kShellNames); ++i) {
    // The index is cast straight to the enum, so kShellNames must list its names in the order of
    // Shell's values, starting at zero.
    if (kShellNames[i] == name) return static_cast<Shell>(i);
  }
  return std::nullopt;
}

// ---------------------------------------------------------------------------------------------
// Matches

namespace {

// Reports a programming mistake, not a user's, and therefore aborts instead of returning an error.
// Being noreturn, it lets callers dereference their pointer or optional right after the check.
[[noreturn]] void mismatch(std::string_view id, std::string_view why) {
  // A string_view need not end in a NUL, so the lengths are passed explicitly with the precision
  // form.
  std::fprintf(stderr, "Mismatch between definition and access of `%.*s`. %.*s\n",
               static_cast<int>(id.size()), id.data(), static_cast<int>(why.size()), why.data());
  std::abort();
}

template <class T>
T parse_number(const std::string& s) {
  std::string_view v = s;
  // from_chars refuses a leading plus while check_value accepts one, so "+5" has to lose its sign
  // here to be read as 5.
  if (!v.empty() && v.front() == '+') v.remove_prefix(1);
  // The error code of from_chars is not looked at; on text that does not parse, the result stays
  // at this zero. Words and environment values have passed check_value by then.
  T out{};
  std::from_chars(v.data(), v.data() + v.size(), out);
  return out;
}

}  // namespace

// Common gate of the typed accessors. An undeclared id or a kind outside the list aborts, even if
// the user never gave the argument, so a wrong access shows up on the first run. Null means
// declared but without a value from any source.
const Matches::Slot* Matches::slot(std::string_view id, std::initializer_list<Kind> kinds,
                                   const char* what) const {
  const Arg* a = command ? command->find_arg(id) : nullptr;
  if (!a) mismatch(id, "The argument is not declared on this command");
  if (std::find(kinds.begin(), kinds.end(), a->kind()) == kinds.end()) {
    mismatch(id, fmt::format("Could not read it as {}", what));
  }
  auto it = slots.find(id);
  // finish creates a slot for each declared argument of the commands entered, so a slot that
  // exists may still be unset; the source decides.
  if (it == slots.end() || it->second.source == Source::None) return nullptr;
  return &it->second;
}

bool Matches::flag(std::string_view id) const {
  const Slot* s = slot(id, {Kind::Flag, Kind::Count}, "a switch");
  return s && s->occurrences > 0;
}

// Accepts Flag as well as Count, just as flag does. For a Count the number is how often it was
// typed: "-vvv" gives 3.
std::size_t Matches::count(std::string_view id) const {
  const Slot* s = slot(id, {Kind::Count, Kind::Flag}, "a count");
  return s ? s->occurrences : 0;
}

namespace {
// Flag and Count are missing because they record occurrences, not values. Numbers are included, so
// their text can be read exactly as it was given.
constexpr std::initializer_list<Kind> kTextKinds = {Kind::Text, Kind::Path, Kind::Choice, Kind::Bool,
                                                    Kind::U16,  Kind::U32,  Kind::U64,    Kind::USize,
                                                    Kind::I32,  Kind::I64,  Kind::F64};
}

// Returns the first value only; for a list, texts gives all of them.
std::optional<std::string> Matches::opt_text(std::string_view id) const {
  const Slot* s = slot(id, kTextKinds, "text");
  if (!s || s->values.empty()) return std::nullopt;
  return s->values.front();
}

// Meant for arguments that are required or have a default. For an optional one, its absence would
// abort the program, so opt_text is the accessor to use there.
std::string Matches::text(std::string_view id) const {
  auto v = opt_text(id);
  if (!v) mismatch(id, "A required value was not there");
  return *v;
}

// An argument that was not given yields an empty list, the same as one without values; source
// tells the two apart.
std::vector<std::string> Matches::texts(std::string_view id) const {
  const Slot* s = slot(id, kTextKinds, "a list");
  return s ? s->values : std::vector<std::string>{};
}

std::optional<bool> Matches::opt_boolean(std::string_view id) const {
  const Slot* s = slot(id, {Kind::Bool}, "a boolean value");
  if (!s || s->values.empty()) return std::nullopt;
  // validate lets only "true" and "false" through from words and the environment, so comparing
  // with one of them is enough.
  return s->values.front() == "true";
}

bool Matches::boolean(std::string_view id) const {
  auto v = opt_boolean(id);
  if (!v) mismatch(id, "A required value was not there");
  return *v;
}

// All the unsigned widths are read as 64 bits. The narrower limit was enforced by check_value
// during parsing, so a caller may cast a U16 value down without losing bits.
std::optional<std::uint64_t> Matches::opt_u64(std::string_view id) const {
  const Slot* s = slot(id, {Kind::U16, Kind::U32, Kind::U64, Kind::USize}, "an unsigned integer");
  if (!s || s->values.empty()) return std::nullopt;
  return parse_number<std::uint64_t>(s->values.front());
}

std::uint64_t Matches::u64(std::string_view id) const {
  auto v = opt_u64(id);
  if (!v) mismatch(id, "A required value was not there");
  return *v;
}

std::optional<std::int64_t> Matches::opt_i64(std::string_view id) const {
  const Slot* s = slot(id, {Kind::I32, Kind::I64}, "a signed integer");
  if (!s || s->values.empty()) return std::nullopt;
  return parse_number<std::int64_t>(s->values.front());
}

std::int64_t Matches::i64(std::string_view id) const {
  auto v = opt_i64(id);
  if (!v) mismatch(id, "A required value was not there");
  return *v;
}

std::optional<double> Matches::opt_f64(std::string_view id) const {
  const Slot* s = slot(id, {Kind::F64}, "a floating-point number");
  if (!s || s->values.empty()) return std::nullopt;
  return std::strtod(s->values.front().c_str(), nullptr);
}

double Matches::f64(std::string_view id) const {
  auto v = opt_f64(id);
  if (!v) mismatch(id, "A required value was not there");
  return *v;
}

// Unlike the typed accessors, it does not check the declaration: an unknown id simply gives None.
// It lets callers tell a typed value from a default.
Source Matches::source(std::string_view id) const {
  auto it = slots.find(id);
  return it == slots.end() ? Source::None : it->second.source;
}

// ---------------------------------------------------------------------------------------------
// Parsing

namespace {

// Floats count as signed here, because the answer decides whether a word such as "-1.5" may fill a
// positional.
bool is_signed_kind(Kind k) { return k == Kind::I32 || k == Kind::I64 || k == Kind::F64; }

// Tells a negative number from a cluster of short flags by shape alone: "-5" and "-1.5" pass, "-"
// and "-1e5" do not. "-1.2.3" passes too and is refused later by check_value.
bool looks_negative_number(std::string_view s) {
  if (s.size() < 2 || s[0] != '-') return false;
  for (char c : s.substr(1)) {
    if (!((c >= '0' && c <= '9') || c == '.')) return false;
  }
  return true;
}

// Checks one value against its argument's kind; the error text follows the integer and float
// parsers' own wording so every command reports bad numbers the same way.
std::optional<std::string> check_value(const Arg& a, const std::string& v) {
  auto digits_only = [](std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  // Parses the sign apart from the digits and compares magnitudes as unsigned 64-bit numbers, so
  // that one routine covers the integer kinds from U16 to I64. lo_s is the lowest negative value
  // and hi_u the highest positive one; the result is an error text, or nullopt when the value
  // fits.
  auto check_int = [&](bool is_signed, std::int64_t lo_s, std::uint64_t hi_u) -> std::optional<std::string> {
    std::string_view s = v;
    bool neg = false;
    // A minus is taken off only for signed kinds. For an unsigned kind "-5" keeps it and fails the
    // digit test below with the invalid digit text.
    if (!s.empty() && (s.front() == '+' || (is_signed && s.front() == '-'))) {
      neg = s.front() == '-';
      s.remove_prefix(1);
      if (s.empty()) return "invalid digit found in string";
    }
    if (v.empty()) return "cannot parse integer from empty string";
    if (!digits_only(s)) return "invalid digit found in string";
    std::uint64_t mag = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), mag);
    (void)p;
    // The text holds digits only at this point, so the one failure left is a magnitude beyond 64
    // bits.
    if (ec == std::errc::result_out_of_range) {
      return neg ? "number too small to fit in target type" : "number too large to fit in target type";
    }
    const auto range = a.int_range();
    if (neg) {
      // Negating the lowest int64 directly would overflow, so one is added before the negation and
      // again after the cast. For I32, -2147483648 becomes -2147483647, then 2147483647, then
      // 2147483648.
      const std::uint64_t lim = static_cast<std::uint64_t>(-(lo_s + 1)) + 1;
      if (mag > lim) return "number too small to fit in target type";
      // The magnitude of the lowest int64 does not fit a positive int64, so the limit itself is
      // mapped to lo_s instead of being cast and negated.
      const std::int64_t val = mag == lim ? lo_s : -static_cast<std::int64_t>(mag);
      if (range && (val < range->first || val > range->second)) {
        return fmt::format("{} is not in {}..={}", val, range->first, range->second);
      }
      if (val < lo_s) return fmt::format("{} is not in {}..={}", val, lo_s, hi_u);
      return std::nullopt;
    }
    // A lower bound of zero or less is met by any non-negative value, and casting a negative bound
    // to unsigned would make it huge. With a range of 1 to 100, "0" gives "0 is not in 1..=100".
    if (range && (range->first > 0 ? mag < static_cast<std::uint64_t>(range->first) : false)) {
      return fmt::format("{} is not in {}..={}", mag, range->first, range->second);
    }
    if (range && range->second >= 0 && mag > static_cast<std::uint64_t>(range->second)) {
      return fmt::format("{} is not in {}..={}", mag, range->first, range->second);
    }
    if (mag > hi_u) {
      // Kinds narrower than 64 bits name their limits: "70000" for a U16 gives "70000 is not in
      // 0..=65535". The 64-bit kinds get the general wording below.
      if (hi_u < std::numeric_limits<std::uint64_t>::max() && hi_u != static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return fmt::format("{} is not in {}..={}", mag, is_signed ? lo_s : 0, hi_u);
      }
      return "number too large to fit in target type";
    }
    return std::nullopt;
  };
  switch (a.kind()) {
    case Kind::Flag:
    case Kind::Count:
    case Kind::Text:
      return std::nullopt;
    case Kind::Path:
      // validate recognises this case and reports it as a missing value, not as an invalid one.
      if (v.empty()) return "a value is required but none was supplied";
      return std::nullopt;
    case Kind::Bool:
    case Kind::Choice:
      return std::nullopt;  // checked by the caller, which lists the accepted words
    case Kind::U16: return check_int(false, 0, 65535);
    case Kind::U32: return check_int(false, 0, 4294967295ULL);
    case Kind::U64:
    case Kind::USize: return check_int(false, 0, std::numeric_limits<std::uint64_t>::max());
    case Kind::I32: return check_int(true, std::numeric_limits<std::int32_t>::min(), 2147483647ULL);
    case Kind::I64:
      return check_int(true, std::numeric_limits<std::int64_t>::min(),
                       static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()));
    case Kind::F64: {
      if (v.empty()) return "cannot parse float from empty string";
      char* end = nullptr;
      std::strtod(v.c_str(), &end);
      // strtod alone would also take "inf", "nan", hexadecimal and leading blanks. The character
      // set shuts those out, and the end pointer ensures the whole text was used, so "1e5" passes
      // while "0x10" and "1.5.2" fail.
      const bool ok = end && *end == '\0' &&
                      v.find_first_not_of("+-0123456789.eE") == std::string::npos;
      if (!ok) return "invalid float literal";
      return std::nullopt;
    }
  }
  return std::nullopt;
}

// One command on the path being parsed. The root's m points at the local result in run, the others
// at children owned by their parent's sub_, so a Level never owns its Matches.
struct Level {
  const Command* cmd;
  Matches* m;
  // Index among the command's positionals of the one to fill next; it stays put while a list
  // positional is being filled.
  std::size_t next_positional = 0;
  std::size_t words = 0;  // words given after this command's name
};

// Good for a single run, since levels_ and chain_ start empty and grow with each subcommand.
// levels_ holds where values go, chain_ the same path for messages and help. It keeps references
// to the command and the options, which must live as long as it does.
class Parser {
 public:
  Parser(const Command& root, const ParseOptions& opts) : root_(root), opts_(opts) {}

  std::expected<Matches, ParseError> run(const std::vector<std::string>& args) {
    Matches top;
    top.command = &root_;
    top.name_ = root_.name();
    levels_.push_back({&root_, &top});
    chain_.push_back(&root_);
    bool options_ended = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
      const std::string& w = args[i];
      Level& lv = levels_.back();
      // Counted before the word is understood, and on the level it was typed at, so a subcommand's
      // name counts for its parent. check_rules uses the zero to detect a bare command.
      ++lv.words;
      // A trailing var-args positional that has started takes every remaining word.
      // Before it starts, it also takes a dashed word that names none of the command's flags.
      if (const Arg* p = current_positional(lv); p && p->is_var_args()) {
        // Once the first value is stored, even "--" and the command's own flags are plain values.
        // Before that, "--" still ends the options and known flags still work: with only -v
        // declared, "-v -x -v" sets the switch once and passes on "-x" and "-v".
        if (slot_count(lv, *p) > 0 || (!options_ended && w != "--" && w.size() > 1 && w[0] == '-' && !names_flag(lv, w))) {
          if (auto e = add_value(lv, *p, w, false)) return std::unexpected(*e);
          continue;
        }
      }
      // After "--" nothing is looked up as an option or as a subcommand any more.
      if (options_ended) {
        if (auto e = positional(lv, w)) return std::unexpected(*e);
        continue;
      }
      if (w == "--") {
        // The marker itself is not stored as a value.
        options_ended = true;
        continue;
      }
      if (w.size() > 2 && w.starts_with("--")) {
        if (auto e = long_option(lv, args, i)) return std::unexpected(*e);
        continue;
      }
      // A lone "-" fails the length test and goes on as a plain word, as is usual for standard
      // input.
      if (w.size() > 1 && w[0] == '-') {
        // Must come before short_cluster, which would read "-5" as the flag 5. A positional of a
        // signed kind takes words that look like numbers; one that allows hyphen values takes any
        // word with a single dash, even a declared flag. Words with two dashes were handled above.
        const Arg* p = current_positional(lv);
        if (p && !p->is_var_args() &&
            (p->allows_hyphen_values() || (is_signed_kind(p->kind()) && looks_negative_number(w)))) {
          if (auto e = positional(lv, w)) return std::unexpected(*e);
          continue;
        }
        if (auto e = short_cluster(lv, args, i)) return std::unexpected(*e);
        continue;
      }
      // A plain word: a subcommand while no positional has been taken, else a positional.
      if (!lv.cmd->subs().empty() && lv.next_positional == 0 && !has_positional_values(lv)) {
        // Tested before find_sub, so the word works on each command that has subcommands without
        // being declared there.
        if (w == "help") return std::unexpected(help_subcommand(args, i + 1));
        if (const Command* sub = lv.cmd->find_sub(w)) {
          auto child = std::make_shared<Matches>();
          child->command = sub;
          child->name_ = sub->name();
          lv.m->sub_name_ = sub->name();
          // The parent takes ownership here, which keeps the raw pointer stored in the new Level
          // valid.
          lv.m->sub_ = child;
          // Adding a level may move the others in memory, so lv must not be used after this line;
          // the loop fetches it anew for the next word.
          levels_.push_back({sub, child.get()});
          chain_.push_back(sub);
          continue;
        }
        // Where a positional is waiting, an unknown word becomes its value. Only without one is it
        // certain that a subcommand was meant.
        if (!current_positional(lv)) {
          return std::unexpected(error(ErrorKind::InvalidSubcommand,
                                       fmt::format("unrecognized subcommand '{}'", detail::styled(opts_.render, detail::Style::Invalid, w))));
        }
      }
      if (auto e = positional(lv, w)) return std::unexpected(*e);
    }
    // Has to wait until all words are read, because a later word may still supply a value, and
    // fallbacks must not take its place.
    if (auto e = finish()) return std::unexpected(*e);
    return top;
  }

 private:
  const Command& root_;
  const ParseOptions& opts_;
  std::vector<Level> levels_;
  std::vector<const Command*> chain_;

  // Renders against chain_ as it stands at the call, so the report belongs to the deepest command
  // entered, or to the one finish has cut the chain to.
  ParseError error(ErrorKind kind, std::string message) const {
    ParseError e{kind, message, {}};
    e.rendered = detail::render_error(chain_, message, opts_.render);
    return e;
  }

  ParseError help(bool long_help) const {
    return ParseError{ErrorKind::DisplayHelp, {}, detail::help_text(chain_, long_help, opts_.render)};
  }

  // Starts from the commands already entered, so both "tool help remote add" and "tool remote help
  // add" show the help of add. The words after "help" must all name subcommands; the first that
  // does not ends in an error.
  ParseError help_subcommand(const std::vector<std::string>& args, std::size_t from) {
    std::vector<const Command*> chain = chain_;
    for (std::size_t i = from; i < args.size(); ++i) {
      const Command* sub = chain.back()->find_sub(args[i]);
      if (!sub) {
        return error(ErrorKind::InvalidSubcommand, fmt::format("unrecognized subcommand '{}'", detail::styled(opts_.render, detail::Style::Invalid, args[i])));
      }
      chain.push_back(sub);
    }
    return ParseError{ErrorKind::DisplayHelp, {}, detail::help_text(chain, true, opts_.render)};
  }

  // Looks a word up without acting on it, so that run can decide whether a var-args positional may
  // begin with it.
  bool names_flag(Level& lv, const std::string& w) {
    if (w.starts_with("--")) {
      // Cuts the name out between the dashes and the equals sign: in "--name=x" the sign is at 6,
      // and 6 - 2 leaves the four letters of "name".
      std::string name = w.substr(2, w.find('=') == std::string::npos ? std::string::npos : w.find('=') - 2);
      if (name == "help" || (name == "version" && lv.cmd->version_text())) return true;
      return find_long(lv, name).first != nullptr;
    }
    // Only the first letter counts, so a cluster such as "-xv" is judged by x alone.
    const char c = w[1];
    if (c == 'h' || (c == 'V' && lv.cmd->version_text())) return true;
    return find_short(lv, c).first != nullptr;
  }

  // Counts values, not occurrences, and does not create the slot when it is missing.
  static std::size_t slot_count(const Level& lv, const Arg& a) {
    auto it = lv.m->slots.find(a.id());
    return it == lv.m->slots.end() ? 0 : it->second.values.size();
  }

  bool has_positional_values(const Level& lv) const {
    for (const Arg& a : lv.cmd->args()) {
      if (a.is_positional() && slot_count(lv, a) > 0) return true;
    }
    return false;
  }

  // Declaration order is the order in which words are handed out. The pointers refer to the
  // command's own arguments.
  static std::vector<const Arg*> positionals(const Command& c) {
    std::vector<const Arg*> out;
    for (const Arg& a : c.args()) {
      if (a.is_positional()) out.push_back(&a);
    }
    return out;
  }

  // Null means that the command takes no further positional; run and the error tips rely on that.
  const Arg* current_positional(const Level& lv) const {
    auto ps = positionals(*lv.cmd);
    if (lv.next_positional < ps.size()) return ps[lv.next_positional];
    if (!ps.empty() && ps.back()->is_list() && slot_count(lv, *ps.back()) > 0) return ps.back();
    return nullptr;
  }

  std::optional<ParseError> positional(Level& lv, const std::string& w) {
    auto ps = positionals(*lv.cmd);
    if (lv.next_positional >= ps.size()) {
      if (!ps.empty() && ps.back()->is_list()) return add_value(lv, *ps.back(), w, false);
      return error(ErrorKind::TooManyValues, fmt::format("unexpected argument '{}' found", w));
    }
    const Arg* p = ps[lv.next_positional];
    // A list keeps the index where it is, so it receives every later positional word, and a
    // positional declared after it would never be reached.
    if (!p->is_list()) ++lv.next_positional;
    return add_value(lv, *p, w, false);
  }

  // The argument named by a long flag: the command's own, else a global of the root.
  std::pair<const Arg*, Level*> find_long(Level& lv, std::string_view name) {
    for (const Arg& a : lv.cmd->args()) {
      if (a.is_positional()) continue;
      if (a.long_name() == name ||
          std::find(a.aliases().begin(), a.aliases().end(), name) != a.aliases().end()) {
        return {&a, &lv};
      }
    }
    // A global is paired with the root's level, so its value lands in the root's Matches even when
    // typed after a subcommand. The command's own arguments were tried first and hide a global of
    // the same name.
    for (const Arg* g : detail::globals(root_)) {
      if (g->long_name() == name) return {g, &levels_.front()};
    }
    return {nullptr, nullptr};
  }

  // Same order as find_long: the command's own flags first, then the globals, stored at the root.
  std::pair<const Arg*, Level*> find_short(Level& lv, char c) {
    for (const Arg& a : lv.cmd->args()) {
      if (!a.is_positional() && a.short_name() == c) return {&a, &lv};
    }
    for (const Arg* g : detail::globals(root_)) {
      if (g->short_name() == c) return {g, &levels_.front()};
    }
    return {nullptr, nullptr};
  }

  std::optional<ParseError> set_switch(Level& owner, const Arg& a) {
    Matches::Slot& s = owner.m->slots[a.id()];
    // Only a Flag refuses repetition; a Count adds up. For a global the slot is shared, so uses
    // before and after the subcommand's name count together.
    if (a.kind() == Kind::Flag && s.occurrences > 0) {
      return error(ErrorKind::RepeatedArgument,
                   fmt::format("the argument '{}' cannot be used multiple times", detail::arg_label(a)));
    }
    s.source = Source::CommandLine;
    ++s.occurrences;
    return std::nullopt;
  }

  // Common end of options and positionals: splits, validates, then stores. The repetition check
  // applies to options only, because a positional that is not a list is left behind after one
  // word.
  std::optional<ParseError> add_value(Level& owner, const Arg& a, const std::string& v, bool from_option) {
    Matches::Slot& s = owner.m->slots[a.id()];
    if (from_option && !a.is_list() && s.occurrences > 0) {
      return error(ErrorKind::RepeatedArgument,
                   fmt::format("the argument '{}' cannot be used multiple times", detail::arg_label(a)));
    }
    std::vector<std::string> parts;
    if (a.is_comma_list()) {
      std::size_t start = 0;
      // Empty parts are kept: "a,,b" gives three parts with an empty one in the middle, and an
      // empty word gives one empty part. Whether they are accepted is up to validate.
      while (true) {
        std::size_t pos = v.find(',', start);
        parts.push_back(v.substr(start, pos == std::string::npos ? std::string::npos : pos - start));
        if (pos == std::string::npos) break;
        start = pos + 1;
      }
    } else {
      parts.push_back(v);
    }
    // All parts are checked before the first one is stored, so a bad entry leaves none of its
    // neighbours behind.
    for (const std::string& part : parts) {
      if (auto e = validate(a, part)) return e;
    }
    if (s.source != Source::CommandLine) s.values.clear();
    s.source = Source::CommandLine;
    // Counts words, not parts: "a,b" given once is one occurrence with two values.
    ++s.occurrences;
    for (auto& part : parts) s.values.push_back(std::move(part));
    return std::nullopt;
  }

  std::optional<ParseError> validate(const Arg& a, const std::string& v) const {
    // No word of a real command line holds a NUL byte (exec cannot pass
    // one), and a value with one would be cut short wherever it names a
    // file: whoever builds the words in-process is refused like a bad value.
    if (v.find('\0') != std::string::npos) {
      return error(ErrorKind::InvalidValue,
                   fmt::format("invalid value for '{}': a value may not contain a NUL byte", detail::arg_label(a)));
    }
    if (a.kind() == Kind::Bool || a.kind() == Kind::Choice) {
      std::vector<std::string> words = a.kind() == Kind::Bool ? std::vector<std::string>{"true", "false"}
                                                              : a.choice_words();
      // The comparison is exact, so upper and lower case matter; a word that differs only in case
      // is still refused, but earns the tip below.
      if (std::find(words.begin(), words.end(), v) != words.end()) return std::nullopt;
      std::string list;
      for (const auto& w : words) {
        if (!list.empty()) list += ", ";
        list += detail::styled(opts_.render, detail::Style::Valid, w);
      }
      std::string msg = fmt::format("invalid value '{}' for '{}'\n  [possible values: {}]",
                                    detail::styled(opts_.render, detail::Style::Invalid, v),
                                    detail::arg_label(a), list);
      // Suggests the first accepted word equal but for case: "JSON" leads to "json". Other
      // misspellings get no tip.
      for (const auto& w : words) {
        if (w.size() == v.size() &&
            std::equal(w.begin(), w.end(), v.begin(), [](char x, char y) { return std::tolower(x) == std::tolower(y); })) {
          msg += fmt::format("\n\n  tip: a similar value exists: '{}'", detail::styled(opts_.render, detail::Style::Valid, w));
          break;
        }
      }
      ParseError e{ErrorKind::InvalidValue, msg, {}};
      e.rendered = detail::render_error(chain_, msg, opts_.render);
      return e;
    }
    if (auto why = check_value(a, v)) {
      // An empty path gets its own kind and wording, since nothing was written rather than
      // something wrong.
      if (a.kind() == Kind::Path && v.empty()) {
        return error(ErrorKind::MissingValue,
                     fmt::format("a value is required for '{}' but none was supplied", detail::arg_label(a)));
      }
      std::string msg = fmt::format("invalid value '{}' for '{}': {}",
                                    detail::styled(opts_.render, detail::Style::Invalid, v), detail::arg_label(a), *why);
      ParseError e{ErrorKind::InvalidValue, msg, {}};
      e.rendered = detail::render_error(chain_, msg, opts_.render);
      return e;
    }
    return std::nullopt;
  }

  // Whether the word after an option can be its value.
  static bool can_be_value(const Arg& a, const std::string& w) {
    // A lone "-" and an empty word may always follow as a value. Otherwise a leading dash is taken
    // for another option, so "--level -5" lacks a value unless hyphen values are allowed, while
    // "--level=-5" never comes through here.
    if (w.empty() || w[0] != '-' || w == "-") return true;
    return a.allows_hyphen_values();
  }

  // Handles args[i] and moves i forward when the value is the next word, so that the loop in run
  // does not read it again.
  std::optional<ParseError> long_option(Level& lv, const std::vector<std::string>& args, std::size_t& i) {
    const std::string& w = args[i];
    std::string name = w.substr(2);
    std::optional<std::string> attached;
    // Splits at the first equals sign only: "--set=a=b" has the name "set" and the value "a=b".
    // "--set=" has an empty value, which differs from none at all.
    if (auto eq = name.find('='); eq != std::string::npos) {
      attached = name.substr(eq + 1);
      name.resize(eq);
    }
    auto [a, owner] = find_long(lv, name);
    if (!a) {
      // Reached only when no argument claims the name, so a command may declare its own help or
      // version flag. With a value attached, both fall through to the error.
      if (name == "help" && !attached) return help(true);
      if (name == "version" && !attached && lv.cmd->version_text()) return version(*lv.cmd);
      std::string msg = fmt::format("unexpected argument '{}' found", detail::styled(opts_.render, detail::Style::Invalid, w));
      if (!lv.cmd->args().empty() || true) {
        bool takes_positional = current_positional(lv) != nullptr;
        if (takes_positional) {
          msg += fmt::format("\n\n  tip: to pass '{}' as a value, use '{}'", w,
                             detail::styled(opts_.render, detail::Style::Valid, "-- " + w));
        }
      }
      return error(ErrorKind::UnknownArgument, msg);
    }
    if (!a->takes_value()) {
      // A switch has no place for a value, so "--verbose=1" is refused instead of being silently
      // counted.
      if (attached) {
        return error(ErrorKind::UnexpectedValue,
                     fmt::format("unexpected value '{}' for '{}' found; no more were expected", *attached,
                                 detail::arg_label(*a)));
      }
      return set_switch(*owner, *a);
    }
    if (attached) return add_value(*owner, *a, *attached, true);
    if (i + 1 >= args.size() || !can_be_value(*a, args[i + 1])) {
      return error(ErrorKind::MissingValue,
                   fmt::format("a value is required for '{}' but none was supplied", detail::arg_label(*a)));
    }
    ++i;
    // Keeps the word count true for a word that the loop will not see.
    ++lv.words;
    return add_value(*owner, *a, args[i], true);
  }

  // Reads the letters from left to right until one takes a value, which then claims the rest of
  // the word. With v a Count and n an option, "-vvn5" counts v twice and sets n to "5".
  std::optional<ParseError> short_cluster(Level& lv, const std::vector<std::string>& args, std::size_t& i) {
    const std::string& w = args[i];
    for (std::size_t k = 1; k < w.size(); ++k) {
      const char c = w[k];
      auto [a, owner] = find_short(lv, c);
      if (!a) {
        // Built-in letters come after the declared ones, so a command can use h or V for itself.
        if (c == 'h') return help(false);
        if (c == 'V' && lv.cmd->version_text()) return version(*lv.cmd);
        std::string shown = fmt::format("-{}", c);
        std::string msg = fmt::format("unexpected argument '{}' found", detail::styled(opts_.render, detail::Style::Invalid, shown));
        if (current_positional(lv)) {
          msg += fmt::format("\n\n  tip: to pass '{}' as a value, use '{}'", w,
                             detail::styled(opts_.render, detail::Style::Valid, "-- " + w));
        }
        return error(ErrorKind::UnknownArgument, msg);
      }
      if (!a->takes_value()) {
        // Without this test the equals sign would be looked up as the next flag and reported as
        // unknown, hiding the real cause.
        if (k + 1 < w.size() && w[k + 1] == '=') {
          return error(ErrorKind::UnexpectedValue,
                       fmt::format("unexpected value '{}' for '{}' found; no more were expected", w.substr(k + 2),
                                   detail::arg_label(*a)));
        }
        if (auto e = set_switch(*owner, *a)) return e;
        continue;
      }
      if (k + 1 < w.size()) {
        std::string v = w.substr(k + 1);
        // Drops one equals sign, so "-n5" and "-n=5" mean the same, and "-n==5" gives "=5".
        if (!v.empty() && v[0] == '=') v.erase(0, 1);
        return add_value(*owner, *a, v, true);
      }
      if (i + 1 >= args.size() || !can_be_value(*a, args[i + 1])) {
        return error(ErrorKind::MissingValue,
                     fmt::format("a value is required for '{}' but none was supplied", detail::arg_label(*a)));
      }
      ++i;
      ++lv.words;
      return add_value(*owner, *a, args[i], true);
    }
    return std::nullopt;
  }

  // The caller must have checked that the command has a version text, as it is dereferenced here.
  ParseError version(const Command& c) const {
    return ParseError{ErrorKind::DisplayVersion, {}, fmt::format("{} {}\n", c.name(), *c.version_text())};
  }

  // Environment fallbacks, defaults, then the rules, command by command from the root down.
  std::optional<ParseError> finish() {
    for (std::size_t li = 0; li < levels_.size(); ++li) {
      Level& lv = levels_[li];
      for (const Arg& a : lv.cmd->args()) {
        // The access creates the slot if needed, so afterwards each declared argument has one, set
        // or not.
        Matches::Slot& s = lv.m->slots[a.id()];
        // Gives the order of precedence: command line, then environment, then default.
        if (s.source != Source::None) continue;
        if (!a.env_name().empty() && opts_.env) {
          // A variable that is set but empty counts as unset, so the default can still apply.
          if (auto v = opts_.env(a.env_name()); v && !v->empty()) {
            if (a.takes_value()) {
              if (auto e = validate(a, *v)) return e;
              s.values = {*v};
            } else {
              // These two words leave the switch off; any other text counts as one use. The
              // continue also skips the default.
              if (*v == "0" || *v == "false") continue;
              s.occurrences = 1;
            }
            s.source = Source::Env;
            continue;
          }
        }
        if (a.default_text()) {
          // Stored as written, without a call to validate, so the declaration must give text that
          // the argument's kind can read.
          s.values = {*a.default_text()};
          s.source = Source::Default;
        }
      }
    }
    // Runs after the fallbacks of all levels, since a rule may depend on a value that came from
    // the environment or a default. The first broken rule ends the parse, those of the root before
    // those of its subcommands.
    for (std::size_t li = 0; li < levels_.size(); ++li) {
      std::vector<const Command*> saved = chain_;
      // Cuts the path to the command under test: at index 1 it keeps two entries, the root and its
      // subcommand. The full path is put back before the next round, which needs a longer cut.
      chain_.assign(saved.begin(), saved.begin() + static_cast<std::ptrdiff_t>(li) + 1);
      auto e = check_rules(levels_[li], li + 1 == levels_.size());
      chain_ = saved;
      if (e) {
        // Rule errors are reported against the command they belong to.
        chain_.resize(li + 1);
        // For HelpOnBare the rendered text is already the help page and the message is empty, so
        // rendering again would replace it with an empty error.
        if (e->kind != ErrorKind::HelpOnBare) e->rendered = detail::render_error(chain_, e->message, opts_.render);
        return e;
      }
    }
    return std::nullopt;
  }

  // A default does not count as present, because the user did not choose it. Otherwise any
  // argument with a default would set off its conflicts on each run.
  static bool present(const Level& lv, std::string_view id) {
    auto it = lv.m->slots.find(id);
    return it != lv.m->slots.end() && (it->second.source == Source::CommandLine || it->second.source == Source::Env);
  }

  // The order decides which complaint the user sees: bare help, conflicts, groups, missing
  // arguments, requirements, then the missing subcommand. The last flag marks the deepest command
  // entered, the only one that can be bare or lack a subcommand.
  std::optional<ParseError> check_rules(Level& lv, bool last) {
    const Command& c = *lv.cmd;
    // Stands first so that a bare command shows its help and not a list of missing arguments. Only
    // typed words count; a value from the environment does not prevent it.
    if (last && c.shows_help_when_bare() && lv.words == 0) {
      return ParseError{ErrorKind::HelpOnBare, {}, detail::help_text(chain_, false, opts_.render)};
    }
    for (const Arg& a : c.args()) {
      if (!present(lv, a.id())) continue;
      for (const std::string& other : a.conflicts()) {
        if (present(lv, other)) {
          const Arg* o = c.find_arg(other);
          return error(ErrorKind::ArgumentConflict,
                       fmt::format("the argument '{}' cannot be used with '{}'", detail::arg_label(a),
                                   o ? detail::arg_label(*o) : other));
        }
      }
    }
    // At most one member of a group may be present, and a required group needs exactly one. A
    // member that has only its default does not satisfy it.
    for (const Group& g : c.groups()) {
      const Arg* first = nullptr;
      for (const std::string& id : g.ids) {
        if (!present(lv, id)) continue;
        const Arg* a = c.find_arg(id);
        if (first && a) {
          return error(ErrorKind::ArgumentConflict,
                       fmt::format("the argument '{}' cannot be used with '{}'", detail::arg_label(*first),
                                   detail::arg_label(*a)));
        }
        if (!first) first = a;
      }
      if (g.required && !first) {
        std::string list;
        for (const std::string& id : g.ids) {
          if (const Arg* a = c.find_arg(id)) list += fmt::format("\n  {}", detail::styled(opts_.render, detail::Style::Valid, detail::arg_label(*a)));
        }
        return error(ErrorKind::MissingRequired,
                     fmt::format("the following required arguments were not provided:{}", list));
      }
    }
    // Collects the missing arguments of the command, so the user learns of them in one report
    // instead of one by one.
    std::string missing;
    for (const Arg& a : c.args()) {
      auto it = lv.m->slots.find(a.id());
      // Unlike present, this accepts a default, so a required argument that has one is never
      // missing.
      const bool has = it != lv.m->slots.end() && it->second.source != Source::None;
      if (a.is_required() && !has) {
        bool excused = false;
        // One present id out of the list is enough to excuse the argument; a default on that id
        // does not excuse it.
        for (const std::string& u : a.unless()) excused = excused || present(lv, u);
        if (!excused) missing += fmt::format("\n  {}", detail::styled(opts_.render, detail::Style::Valid, detail::arg_label(a)));
      }
    }
    // Covers arguments that are required only through required_unless. The loop above skipped
    // them, so none is listed twice.
    for (const Arg& a : c.args()) {
      if (!a.is_required() && !a.unless().empty()) {
        auto it = lv.m->slots.find(a.id());
        const bool has = it != lv.m->slots.end() && it->second.source != Source::None;
        bool excused = false;
        for (const std::string& u : a.unless()) excused = excused || present(lv, u);
        if (!has && !excused) missing += fmt::format("\n  {}", detail::styled(opts_.render, detail::Style::Valid, detail::arg_label(a)));
      }
    }
    if (!missing.empty()) {
      return error(ErrorKind::MissingRequired,
                   fmt::format("the following required arguments were not provided:{}", missing));
    }
    for (const Arg& a : c.args()) {
      if (!present(lv, a.id())) continue;
      // The needed argument must come from the command line or the environment, as present ignores
      // defaults. It stops at the first one missing.
      for (const std::string& r : a.requirements()) {
        if (!present(lv, r)) {
          const Arg* o = c.find_arg(r);
          return error(ErrorKind::MissingRequired,
                       fmt::format("the following required arguments were not provided:\n  {}",
                                   detail::styled(opts_.render, detail::Style::Valid, o ? detail::arg_label(*o) : r)));
        }
      }
    }
    // Checked last, so missing arguments of the command are reported before its missing
    // subcommand. If one had been entered, this level would not be the last.
    if (last && c.requires_subcommand()) {
      std::string path;
      for (const Command* p : chain_) path += (path.empty() ? "" : " ") + p->name();
      std::string subs;
      for (const Command& s : c.subs()) {
        // Subcommands hidden from help still work when typed but are not suggested.
        if (s.is_hidden_in_help()) continue;
        subs += (subs.empty() ? "" : ", ") + detail::styled(opts_.render, detail::Style::Valid, s.name());
      }
      return error(ErrorKind::MissingSubcommand,
                   fmt::format("'{}' requires a subcommand but one was not provided\n  [subcommands: {}]",
                               detail::styled(opts_.render, detail::Style::Invalid, path), subs));
    }
    return std::nullopt;
  }
};

}  // namespace

// The words must not include the program's name, as the first one is already parsed. The result
// keeps pointers to root and its subcommands, so root must neither be destroyed nor changed while
// the result is in use; options are needed only during the call.
std::expected<Matches, ParseError> parse(const Command& root, const std::vector<std::string>& args,
                                         const ParseOptions& options) {
  Parser p(root, options);
  return p.run(args);
}

// Lets a command report a problem it finds itself after parsing, in the same form as the parser's
// own errors.
ParseError usage_error(const Command& root, const std::vector<std::string>& path, ErrorKind kind,
                       std::string message, const Render& render) {
  auto chain = detail::resolve(root, path);
  // Without a resolved path the root stands in, so the renderer always gets at least one command.
  if (chain.empty()) chain = {&root};
  ParseError e{kind, message, {}};
  e.rendered = detail::render_error(chain, message, render);
  return e;
}

}  // namespace zelk::cli
