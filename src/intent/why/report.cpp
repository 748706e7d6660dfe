/*
 * Fetches the answer for a target and turns it into either an aligned, optionally coloured text
 * block or a JSON document, then reports success as an exit status. `run` is the entry: it calls
 * `answer`, and hands the result to `render_text` or `answer_json`. The text side goes through
 * `Report`, which gathers rows in one string, with quoted text re-flowed by `wrap` to line up
 * under the values. Output is flushed before any waiting or handing over of the answer to the
 * caller's leftovers, so that order has to stay.
 */
#include "intent/why/report.hpp"

#include <chrono>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "intent/why/git_access.hpp"
#include "intent/why/paint.hpp"
#include "zelk/json.hpp"
#include "zelk/text.hpp"

namespace zelk::why {

namespace {

// Counted in characters, not bytes, and without the indent or the quotes put round the text.
constexpr std::size_t kWrapWidth = 62;
constexpr std::string_view kContinuation = "           ";  // 11 spaces: under the value column

// The cast to unsigned would turn a negative count into a huge one, so a clock before the epoch
// reads as 0; `ago` then sees every later time as in the future and says "just now".
std::uint64_t seconds_of(std::chrono::system_clock::time_point t) {
  auto s = std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
  return s < 0 ? 0 : static_cast<std::uint64_t>(s);
}

// Steps from one UTF-8 character to the next, so "é" in its two-byte form counts as 1. This is not
// display width: a double-width character also counts as 1.
std::size_t chars(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size(); i = text::utf8_next(s, i)) ++n;
  return n;
}

// The words of one line, split at runs of Unicode white space.
std::vector<std::string_view> words_of(std::string_view line) {
  // The words are views into `line`, so they are good only as long as the text behind it lives.
  std::vector<std::string_view> out;
  std::size_t start = std::string_view::npos;
  for (std::size_t i = 0; i < line.size();) {
    text::Utf8Char c = text::utf8_at(line, i);
    // Bytes that are not valid UTF-8 are never taken for space; they stay inside the word they
    // stand in.
    bool space = c.valid && text::is_unicode_space(c.value);
    if (space && start != std::string_view::npos) {
      out.push_back(line.substr(start, i - start));
      start = std::string_view::npos;
    } else if (!space && start == std::string_view::npos) {
      start = i;
    }
    i += c.length;
  }
  // A word that runs to the end of the line has no space after it to close it in the loop.
  if (start != std::string_view::npos) out.push_back(line.substr(start));
  return out;
}

class Report {
 public:
  explicit Report(Paint paint) : p_(paint) {}

  void row(std::string_view label, std::string_view value) {
    std::string padded(label);
    // Padding is done before `bold`, so colour codes do not count towards the width. Two spaces
    // and nine columns make the 11 of `kContinuation`. A label of nine or more gets one space
    // instead: "Checkpoint" has ten, so its value starts two columns further right.
    if (padded.size() < 9) padded.resize(9, ' ');
    else padded += ' ';
    text_ += "  " + p_.bold(padded) + std::string(value) + "\n";
  }
  void more(std::string_view value) { text_ += std::string(kContinuation) + std::string(value) + "\n"; }
  void blank() { text_ += "\n"; }
  void raw(std::string_view s) { text_ += s; }
  const std::string& text() const { return text_; }

 private:
  Paint p_;
  std::string text_;
};

// The quotes go on after wrapping, so a full first line is 63 characters wide with its opening
// quote, and continuation lines start under that quote rather than under the first letter.
std::string quote_wrapped(std::string_view s) { return "\"" + wrap(s) + "\""; }

Json session_json(const history::Session& s) {
  Json o = Json::object();
  o["dialect"] = s.dialect;
  o["id"] = s.id;
  if (s.cwd) o["cwd"] = *s.cwd;
  if (s.cwd_md5) o["cwd_md5"] = *s.cwd_md5;
  o["started_at"] = s.started_at;
  o["last_activity_at"] = s.last_activity_at;
  return o;
}


// An uncommitted line ends the report early, since the other sections are about a change that has
// landed. Otherwise "Asked" and "Intent" are always printed, with a placeholder when there is
// nothing, while "Landed", "Was" and "Checkpoint" are left out.
std::string render_text(const Answer& a, std::uint64_t now, Paint p) {
  Report r(p);
  r.blank();
  r.raw(p.bold(a.line ? fmt::format("{}:{}", a.path, *a.line) : a.path) + "\n");
  r.blank();
  if (a.uncommitted) {
    r.raw("  " + p.yellow("This line is not committed yet — it only exists in your working tree.") + "\n");
    r.raw("  " + p.dim("Commit it and ask again, or ask about a line that has landed.") + "\n");
    r.blank();
    return r.text();
  }
  if (a.landed) {
    const Landed& l = *a.landed;
    r.row("Landed", p.yellow(l.short_sha) + "  " + p.dim(ago(l.at, now)) + "  ·  " + p.cyan(l.author));
    if (!l.subject.empty()) r.more(p.dim(l.subject));
    if (!l.also_changed.empty()) {
      // The smaller of 3 and the size keeps the end iterator inside the list. Five other paths
      // give three names and "and 2 more"; exactly three give no tail.
      std::vector<std::string> first(l.also_changed.begin(),
                                     l.also_changed.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(3, l.also_changed.size())));
      std::string with = "with " + text::join(first, ", ");
      if (l.also_changed.size() > 3) with += fmt::format(" and {} more", l.also_changed.size() - 3);
      r.more(p.dim(with));
    }
    r.blank();
  }
  if (!a.former_paths.empty()) {
    r.row("Was", p.dim(text::join(a.former_paths, " ← ")));
    r.more(p.dim("history before the rename is included below"));
    r.blank();
  }
  // Both are needed here, so a prompt without its session is shown as not found, though
  // `answer_json` would still give it.
  if (a.prompt && a.session) {
    r.row("Asked", quote_wrapped(a.prompt->text));
    std::vector<std::string> parts{a.session->dialect};
    std::string id = a.session->id;
    std::size_t cut = 0;
    // Cuts after the eighth character, or at the end of a shorter id, and never in the middle of a
    // UTF-8 sequence.
    for (std::size_t n = 0; cut < id.size() && n < 8; ++n) cut = text::utf8_next(id, cut);
    parts.push_back("session " + id.substr(0, cut));
    // `ago` would call a time of 0 "just now", so a prompt without a time shows no age at all.
    if (a.prompt->at != 0) parts.push_back(ago(a.prompt->at, now));
    if (a.session_basis) parts.emplace_back(*a.session_basis);
    r.more(p.dim(text::join(parts, " · ")));
    if (a.later_prompts != 0) r.more(p.dim(fmt::format("{} more prompt(s) followed in that session", a.later_prompts)));
    r.blank();
  } else {
    r.row("Asked", p.dim("— no prompt found for this change"));
    r.more(p.dim("run `zelk import` to read your agent's past sessions"));
    r.blank();
  }
  if (a.intent) {
    r.row("Intent", quote_wrapped(a.intent->intent));
    std::vector<std::string> parts{a.intent->agent_id};
    if (a.intent->intent_type) parts.push_back(*a.intent->intent_type);
    if (a.intent->signed_block_id) parts.emplace_back("signed");
    if (a.intent_basis) parts.emplace_back(*a.intent_basis);
    r.more(p.dim(text::join(parts, " · ")));
    r.blank();
  } else {
    r.row("Intent", p.dim("— nothing was logged for this change"));
    r.blank();
  }
  if (auto id = checkpoint_id_of(a.checkpoint)) {
    r.row("Checkpoint", *id);
    r.blank();
  }
  return r.text();
}

}  // namespace

std::optional<std::string> checkpoint_id_of(const std::optional<Json>& note) {
  if (!note || !note->is_object()) return std::nullopt;
  // The order is the preference. A key whose value is not a string is passed over:
  // {"checkpoint_id": 7, "id": "x"} gives "x".
  for (const char* key : {"checkpoint_id", "id"}) {
    auto it = note->find(key);
    if (it != note->end() && it->is_string()) return it->get<std::string>();
  }
  return std::nullopt;
}

std::string ago(std::uint64_t t, std::uint64_t now) {
  if (t == 0 || t > now) return "just now";
  // Cannot wrap below zero, as a `t` above `now` has returned already. An age of 7199 seconds
  // gives "1h ago", as the division drops the rest.
  std::uint64_t e = now - t;
  if (e < 60) return "just now";
  if (e < 3600) return fmt::format("{}m ago", e / 60);
  if (e < 86400) return fmt::format("{}h ago", e / 3600);
  return fmt::format("{}d ago", e / 86400);
}

std::string wrap(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (true) {
    std::size_t nl = text.find('\n', start);
    std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    if (line.ends_with('\r') && nl != std::string_view::npos) line.remove_suffix(1);
    std::string cur;
    std::size_t cur_len = 0;
    for (std::string_view w : words_of(line)) {
      std::size_t len = chars(w);
      // The first word is taken whatever its length, which is how a word longer than the limit
      // gets a line to itself.
      if (cur.empty()) {
        cur = std::string(w);
        cur_len = len;
      } else if (cur_len + 1 + len <= kWrapWidth) {
        cur += ' ';
        cur += w;
        cur_len += 1 + len;
      } else {
        lines.push_back(std::move(cur));
        cur = std::string(w);
        cur_len = len;
      }
    }
    // Pushed even when empty, so blank lines in the text survive, and an empty text still gives
    // one line.
    lines.push_back(std::move(cur));
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return text::join(lines, "\n" + std::string(kContinuation));
}

// `line` is null when the question named none, but the other optional parts are left out
// altogether, so a reader must test for the key.
Json answer_json(const Answer& a) {
  Json o = Json::object();
  o["path"] = a.path;
  o["line"] = a.line ? Json(*a.line) : Json(nullptr);
  o["uncommitted"] = a.uncommitted;
  if (a.landed) {
    Json c = Json::object();
    c["sha"] = a.landed->sha;
    c["short"] = a.landed->short_sha;
    c["author"] = a.landed->author;
    c["email"] = a.landed->email;
    c["at"] = a.landed->at;
    c["subject"] = a.landed->subject;
    c["also_changed"] = a.landed->also_changed;
    o["commit"] = std::move(c);
  }
  if (a.intent) {
    Json i = a.intent->to_json();
    // An unknown basis is written as an empty string, so `basis` is present whenever `intent` is;
    // `session` does the same.
    i["basis"] = a.intent_basis ? std::string(*a.intent_basis) : std::string();
    o["intent"] = std::move(i);
  }
  if (a.session) {
    Json s = session_json(*a.session);
    s["basis"] = a.session_basis ? std::string(*a.session_basis) : std::string();
    o["session"] = std::move(s);
  }
  if (a.prompt) {
    Json pr = Json::object();
    pr["at"] = a.prompt->at;
    pr["text"] = a.prompt->text;
    pr["later_prompts"] = a.later_prompts;
    o["prompt"] = std::move(pr);
  }
  if (a.checkpoint) o["checkpoint"] = *a.checkpoint;
  if (!a.former_paths.empty()) o["former_paths"] = a.former_paths;
  return o;
}

std::shared_ptr<git_access::NoteAhead> start_reading_ahead(std::string_view target, bool json,
                                                           const std::filesystem::path& dir) {
  // The same choice of form as `run` makes for its own call to `answer`; change the two together.
  return start_reading_ahead(target, json ? NoteForm::whole : NoteForm::id, dir);
}

int run(const repo::Context& context, std::string_view target, bool json, const history::Histories& histories,
        ReportStreams streams, Leftovers* leftovers, std::shared_ptr<git_access::NoteAhead> ahead) {
  auto a = answer(context, target, histories, json ? NoteForm::whole : NoteForm::id, leftovers, std::move(ahead));
  // What the caller keeps in `leftovers` it may never let go, the answer's read
  // aheads among them: once the answer is shown, the base one is still writing
  // for the next question is waited for here, so that the process's end does
  // not cut the write short and leave its temporary file.
  auto shown = [&](int status) {
    // Flushed before the wait below, or a buffered answer could stay unseen until the write is
    // over.
    streams.out.flush();
    streams.err.flush();
    if (leftovers != nullptr) git_access::wait_for_kept_bases();
    return status;
  };
  if (!a) {
    if (json) {
      Json e = Json::object();
      e["error"] = a.error().message;
      streams.out << json::dump(e) << "\n";
    } else {
      streams.err << Paint{streams.colour_err}.red("✗") << " " << a.error().message << "\n";
    }
    return shown(1);
  }
  if (json) {
    streams.out << json::dump_pretty(answer_json(*a)) << "\n";
  } else {
    // Printing has to come before the answer is moved into `leftovers`, which leaves `a` emptied.
    streams.out << render_text(*a, seconds_of(context.now()), Paint{streams.colour_out});
  }
  // A whole note is a tree of thousands of values to free.
  if (leftovers != nullptr) leftovers->keep(std::make_shared<Answer>(std::move(*a)));
  return shown(0);
}

}  // namespace zelk::why
