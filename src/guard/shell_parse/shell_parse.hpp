#pragma once
// A shell command line taken apart as a POSIX shell (and bash) would read it,
// before any rule looks at it. `parse` finds the simple commands of every
// list, pipeline, subshell, group, compound command body and command or
// process substitution; `split` then removes assignments and wrapper programs
// and opens the scripts that other programs run (`sh -c`, `env -S`, `su -c`,
// `sudo -s`, `xargs`, `find -exec`), so that every command that can run is a
// segment of its own. What cannot be read (a program word that is not a
// literal, `eval`, a script fed on standard input, an unclosed quote ...) is
// reported, never guessed. Pure: reads nothing but its argument.

#include <string>
#include <string_view>
#include <vector>

namespace zelk::shell_parse {

// One word after quote removal.
struct Word {
  std::string text;
  // The word's glob pattern: unquoted glob characters as they are, quoted
  // ones escaped with a backslash. Meaningful only when `glob` is set.
  std::string pattern;
  // False when the shell would expand the word: a parameter, command or
  // arithmetic substitution, a brace expansion or a leading tilde.
  bool plain = true;
  bool glob = false;    // unquoted `*`, `?` or `[...]`
  bool quoted = false;  // some part was quoted or escaped (so it is no reserved word)
  friend bool operator==(const Word&, const Word&) = default;
};

struct Redirect {
  std::string op;  // ">", ">>", ">|", "&>", "&>>", ">&", "<", "<>", "<&", "<<", "<<-", "<<<"
  int fd = -1;     // the number written before the operator, -1 when none
  Word target;     // a here-document's delimiter for "<<" and "<<-"
  // The target is opened for writing (a duplication such as `2>&1` or a
  // closing `>&-` is not).
  bool writes() const;
  // Standard output is truncated into the target.
  bool truncates_stdout() const;
  friend bool operator==(const Redirect&, const Redirect&) = default;
};

// One simple command as written.
struct Command {
  std::vector<Word> words;
  std::vector<Redirect> redirects;
  std::string text;          // its words and redirections, single blanks between
  bool piped_in = false;     // standard input comes from a pipe
  bool here_input = false;   // a here-document or here-string feeds it
};

struct Script {
  std::vector<Command> commands;        // substitutions ahead of the command that holds them
  std::vector<std::string> unreadable;  // why parts could not be read
};

Script parse(std::string_view text);

// A command that runs, wrappers and assignments removed.
struct Segment {
  std::vector<Word> words;  // the program's base name first; empty for redirections alone
  std::vector<Redirect> redirects;
  std::string text;  // the words and redirections, single blanks between
  bool operands_from_stdin = false;  // run by `xargs`: more operands arrive on standard input
  // The variables the command is run with that its own words or those of a
  // wrapper (`env`, `sudo`, an enclosing `sh -c`) assigned, as written
  // (`NAME=value`). A command of assignments alone is a segment without words.
  std::vector<std::string> assignments;
  bool piped_in = false;
  bool here_input = false;
  // The words' texts (for rules that look at words only).
  std::vector<std::string> texts() const;
};

struct Split {
  std::vector<Segment> segments;
  std::vector<std::string> unreadable;
};

Split split(std::string_view text);

// Word helpers shared with the tool normaliser: the last path component; a
// shell variable assignment (`NAME=value`, `NAME+=value`); a duration such as `10`, `1.5m`.
std::string base_name(std::string_view word);
bool is_assignment(std::string_view word);
// The name an assignment word assigns (empty when it is none).
std::string_view assigned_name(std::string_view word);
bool is_duration_number(std::string_view word);

}  // namespace zelk::shell_parse
