#pragma once
// A declarative command-line parser: one table per command drives parsing, help and shell
// completions.
//
// Declaring a command (one function per command returns its table):
//
//   using namespace zelk::cli;
//   Command log_intent_command() {
//     return Command("log-intent")
//         .about("Log an intent for the next change.\n\nLonger text shown only by --help.")
//         .arg(Arg::option("intent").short_flag('i').required().help("What you are about to do"))
//         .arg(Arg::option("writes").comma_list().help("Files you will write, comma separated"))
//         .arg(Arg::option("since_hours", Kind::I64).default_value("24"))
//         .arg(Arg::option("agent").env("ZELK_AGENT").hidden())
//         .arg(Arg::flag("json"))
//         .arg(Arg::count("verbose").short_flag('v'))
//         .arg(Arg::positional("files").list().var_args());
//   }
//
//   // A parent with a required nested set; rules between arguments.
//   Command grant_command() {
//     return Command("grant").about("Signed, expiring human grants")
//         .sub(Command("issue").about("Issue a grant")
//                  .arg(Arg::option("op").required())
//                  .arg(Arg::option("ttl_mins", Kind::U64).default_value("15")))
//         .sub(Command("list").arg(Arg::flag("json")))
//         .subcommand_required();            // bare `grant`: its help, status 2
//   }
//   // .arg(Arg::flag("day").conflicts_with({"week"}))   .arg(Arg::option("user").requires_args({"token"}))
//   // .arg(Arg::option("token").required_unless({"offline"}))   .group(Group{"span", {"day", "week"}})
//   // .alias("fix") / .hidden() on a command; Arg::option("for_user").alias("for") for a hidden long flag.
//   // Optional nested set with the parent's own flags: subs without subcommand_required(); the parent's
//   // Matches hold its flags, sub_name()/sub() the verb when one was given.
//
//   // reading, after Command::parse returned Matches `m` for the chosen command:
//   std::string intent = m.text("intent");            // required, so always there
//   std::vector<std::string> writes = m.texts("writes");
//   std::int64_t since = m.i64("since_hours");        // the default when not given
//   std::optional<std::string> agent = m.opt_text("agent");
//   bool json = m.flag("json");
//
// Conventions (what the builders give unless told otherwise):
// - an argument's id is snake_case; its long flag is the id with '-' for '_' (a trailing '_'
//   dropped); its value name is the id in upper case; positionals are numbered in order;
// - a description's first paragraph (without one final full stop) is the short help shown by
//   `-h` and in command lists; the whole text is the long help shown by `--help` when the
//   description has more than one paragraph;
// - integers are exact decimal text within the type's range (no sign on unsigned, no '+',
//   no fraction); a negative value may follow an option as its own word (`--since-hours -1`);
// - a non-list, non-count argument given twice is a usage error; `--` ends the options;
// - `-h`/`--help` on every command, `-V`/`--version` where a version is set, the `help`
//   subcommand on every command that has subcommands;
// - usage errors carry status 2; help and version requests status 0 (see ParseError).
//
// Parsing never prints and never exits: `parse` returns the matches or a ParseError whose
// `rendered` text and `status` the caller writes and exits with.

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelk::cli {

// Value kinds. Flag takes no value (true when given); Count takes no value and counts;
// Bool takes the value `true` or `false`; Choice takes one of the declared choices.
enum class Kind { Flag, Count, Text, Path, Bool, Choice, U16, U32, U64, USize, I32, I64, F64 };

class Arg {
 public:
  // `--id` switch, false unless given.
  static Arg flag(std::string id);
  // `--id` given any number of times; its value is how often.
  static Arg count(std::string id);
  // `--id <ID>` taking one value of `kind`.
  static Arg option(std::string id, Kind kind = Kind::Text);
  // A positional value of `kind`.
  static Arg positional(std::string id, Kind kind = Kind::Text);

  Arg& short_flag(char c);
  Arg& long_flag(std::string name);       // replaces the derived long flag
  Arg& alias(std::string long_name);      // a hidden extra long flag (`--for`)
  Arg& value_name(std::string name);
  Arg& help(std::string description);     // whole description, paragraphs split by "\n\n"
  Arg& required(bool on = true);
  Arg& default_value(std::string text);   // parsed like a typed value given on the line
  Arg& env(std::string variable);         // fallback when not on the line (an empty value counts as absent)
  Arg& choices(std::vector<std::string> words);  // with Kind::Choice, exact words
  Arg& range(std::int64_t min, std::int64_t max);  // narrower integer range
  Arg& list();                            // may be given many times; collects every value
  Arg& comma_list();                      // list whose values are also split at ','
  Arg& var_args();                        // last positional: takes every remaining word, dashes included
  Arg& allow_hyphen_values();             // a value may begin with '-'
  Arg& hidden();                          // parsed, never shown in help or completions
  Arg& global();                          // accepted after any subcommand as well (root only)
  Arg& conflicts_with(std::vector<std::string> ids);
  Arg& requires_args(std::vector<std::string> ids);
  Arg& required_unless(std::vector<std::string> ids);  // required unless any of these is given
  Arg& hide_default();                    // keep "[default: ...]" out of help

  // Read access for the renderer and completions.
  const std::string& id() const { return id_; }
  Kind kind() const { return kind_; }
  char short_name() const { return short_; }
  const std::string& long_name() const { return long_; }
  const std::vector<std::string>& aliases() const { return aliases_; }
  const std::string& value_name_text() const { return value_name_; }
  const std::string& description() const { return help_; }
  bool is_positional() const { return positional_; }
  bool is_required() const { return required_; }
  bool is_list() const { return list_; }
  bool is_comma_list() const { return comma_; }
  bool is_var_args() const { return var_args_; }
  bool allows_hyphen_values() const { return hyphen_values_ || var_args_; }
  bool is_hidden() const { return hidden_; }
  bool is_global() const { return global_; }
  bool takes_value() const { return kind_ != Kind::Flag && kind_ != Kind::Count; }
  bool default_hidden() const { return hide_default_; }
  const std::optional<std::string>& default_text() const { return default_; }
  const std::string& env_name() const { return env_; }
  const std::vector<std::string>& choice_words() const { return choices_; }
  const std::vector<std::string>& conflicts() const { return conflicts_; }
  const std::vector<std::string>& requirements() const { return requires_; }
  const std::vector<std::string>& unless() const { return unless_; }
  std::optional<std::pair<std::int64_t, std::int64_t>> int_range() const { return range_; }

 private:
  Arg(std::string id, Kind kind, bool positional);
  std::string id_;
  Kind kind_;
  bool positional_;
  char short_ = 0;
  std::string long_;
  std::vector<std::string> aliases_;
  std::string value_name_;
  std::string help_;
  bool required_ = false;
  std::optional<std::string> default_;
  std::string env_;
  std::vector<std::string> choices_;
  std::optional<std::pair<std::int64_t, std::int64_t>> range_;
  bool list_ = false;
  bool comma_ = false;
  bool var_args_ = false;
  bool hyphen_values_ = false;
  bool hidden_ = false;
  bool global_ = false;
  bool hide_default_ = false;
  std::vector<std::string> conflicts_;
  std::vector<std::string> requires_;
  std::vector<std::string> unless_;
};

// At most one of `ids` may be given (with `required`: exactly one).
struct Group {
  std::string name;
  std::vector<std::string> ids;
  bool required = false;
};

// Where a value came from.
enum class Source { None, Default, Env, CommandLine };

class Matches;

class Command {
 public:
  explicit Command(std::string name);

  Command& about(std::string description);   // first paragraph: short; whole: long help
  Command& after_help(std::string text);     // shown below the lists by -h and --help
  Command& version(std::string text);        // adds -V/--version (this command only)
  Command& alias(std::string name);          // hidden alias (`loop`, `fix`)
  Command& hidden();                         // parsed and run, never listed
  Command& hide_in_help(bool on = true);     // hidden from this parent's help only (help shaping)
  Command& arg(Arg a);
  Command& group(Group g);
  Command& sub(Command c);
  // A subcommand is required; given bare, the command answers with its help as a usage error.
  Command& subcommand_required();
  // Given with no words after its name, answers with its help as a usage error (status 2).
  Command& help_when_bare();
  // Takes every remaining word as it is (for a command whose grammar is not declared yet).
  Command& rest(std::string id = "args");

  const std::string& name() const { return name_; }
  const std::string& description() const { return about_; }
  std::string short_about() const;  // first paragraph without its final full stop
  const std::string& after_help_text() const { return after_help_; }
  const std::optional<std::string>& version_text() const { return version_; }
  const std::vector<std::string>& aliases() const { return aliases_; }
  bool is_hidden() const { return hidden_; }
  bool is_hidden_in_help() const { return hidden_ || help_hidden_; }
  bool requires_subcommand() const { return sub_required_; }
  bool shows_help_when_bare() const { return sub_required_ || help_bare_; }
  const std::vector<Arg>& args() const { return args_; }
  const std::vector<Group>& groups() const { return groups_; }
  const std::vector<Command>& subs() const { return subs_; }
  std::vector<Command>& subs() { return subs_; }
  const Command* find_sub(std::string_view name_or_alias) const;
  Command* find_sub_mut(std::string_view name);
  const Arg* find_arg(std::string_view id) const;

 private:
  std::string name_;
  std::string about_;
  std::string after_help_;
  std::optional<std::string> version_;
  std::vector<std::string> aliases_;
  bool hidden_ = false;
  bool help_hidden_ = false;
  bool sub_required_ = false;
  bool help_bare_ = false;
  std::vector<Arg> args_;
  std::vector<Group> groups_;
  std::vector<Command> subs_;
};

enum class ErrorKind {
  DisplayHelp,      // -h/--help/help: text on stdout, status 0
  DisplayVersion,   // -V/--version: stdout, status 0
  HelpOnBare,       // a parent that needs a subcommand given bare: its help on stderr, status 2
  UnknownArgument,
  InvalidValue,
  InvalidSubcommand,
  MissingSubcommand,
  MissingRequired,
  MissingValue,
  ArgumentConflict,
  UnexpectedValue,  // a value attached to a switch (`--json=1`)
  TooManyValues,    // an extra positional
  RepeatedArgument,
};

struct ParseError {
  ErrorKind kind;
  std::string message;   // the bare message ("unexpected argument '--x' found")
  std::string rendered;  // what to print, styles applied where asked
  int status() const;    // 0 for help and version, else 2
  bool to_stdout() const;  // help and version go to standard output
};

// How help and errors are rendered. The caller decides colour (terminal, NO_COLOR,
// --accessible); the library reads no environment of its own.
struct Render {
  bool colour = false;
};

// Values the parser collected for one command, by argument id; the chosen subcommand's own
// matches nest inside. Reading an id the command did not declare, or with the wrong kind, is
// a program defect and aborts ("Mismatch between definition and access of `id`. ...").
class Matches {
 public:
  bool flag(std::string_view id) const;
  std::size_t count(std::string_view id) const;
  std::string text(std::string_view id) const;  // required or defaulted single value
  std::optional<std::string> opt_text(std::string_view id) const;
  std::vector<std::string> texts(std::string_view id) const;  // list, in command-line order
  bool boolean(std::string_view id) const;                     // Kind::Bool
  std::optional<bool> opt_boolean(std::string_view id) const;
  std::uint64_t u64(std::string_view id) const;               // U16, U32, U64, USize
  std::optional<std::uint64_t> opt_u64(std::string_view id) const;
  std::int64_t i64(std::string_view id) const;                // I32, I64
  std::optional<std::int64_t> opt_i64(std::string_view id) const;
  double f64(std::string_view id) const;
  std::optional<double> opt_f64(std::string_view id) const;
  Source source(std::string_view id) const;
  bool given(std::string_view id) const { return source(id) == Source::CommandLine; }

  // The chosen subcommand (its declared name, never an alias) and its matches.
  const std::string& sub_name() const { return sub_name_; }
  const Matches* sub() const { return sub_.get(); }
  const std::string& name() const { return name_; }

  // Internals used by the parser.
  struct Slot {
    Source source = Source::None;
    std::vector<std::string> values;
    std::size_t occurrences = 0;
  };
  const Command* command = nullptr;
  std::map<std::string, Slot, std::less<>> slots;
  std::string name_;
  std::string sub_name_;
  std::shared_ptr<Matches> sub_;
  const Matches* root = nullptr;  // globals are read through the root

 private:
  const Slot* slot(std::string_view id, std::initializer_list<Kind> kinds, const char* what) const;
};

struct ParseOptions {
  Render render;
  // Looks up environment fallbacks; empty: none are used.
  std::function<std::optional<std::string>(const std::string& name)> env;
};

// Parses `args` (without the program name) against `root`. The returned Matches refer to
// `root` (and to its subcommands), which must outlive them. Global arguments are kept in the
// root's matches wherever on the line they stood.
std::expected<Matches, ParseError> parse(const Command& root, const std::vector<std::string>& args,
                                         const ParseOptions& options = {});

// The help of the command reached from `root` by `path` (subcommand names), short (`-h`) or
// long (`--help`), as `parse` renders it.
std::string render_help(const Command& root, const std::vector<std::string>& path, bool long_help,
                        const Render& render = {});

// A usage error for the command at `path`, rendered the way `parse` renders its own
// ("error: <message>", usage, the hint), for readers that find a fault after parsing.
ParseError usage_error(const Command& root, const std::vector<std::string>& path, ErrorKind kind,
                       std::string message, const Render& render = {});

enum class Shell { Bash, Elvish, Fish, PowerShell, Zsh };
inline constexpr std::string_view kShellNames[] = {"bash", "elvish", "fish", "powershell", "zsh"};
std::optional<Shell> shell_from_name(std::string_view name);  // exact, case-sensitive

// A completion script for `shell` covering every visible command, alias-free, with its flags
// and the fixed values of its choice arguments. `bin` is the program name it completes.
std::string completion_script(const Command& root, Shell shell);

}  // namespace zelk::cli
