#include "capture/commit_capture/trailer.hpp"

#include <algorithm>
#include <cctype>
#include <vector>

namespace zelk::commit_trailer {

namespace {

constexpr std::string_view kScissors = "# ------------------------ >8 ------------------------";

bool blank(std::string_view line) {
  for (char c : line)
    if (!std::isspace(static_cast<unsigned char>(c))) return false;
  return true;
}

// "Token: value" with a token of letters, digits and hyphens.
bool trailer_line(std::string_view line) {
  const auto colon = line.find(':');
  if (colon == 0 || colon == std::string_view::npos) return false;
  for (char c : line.substr(0, colon))
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') return false;
  return true;
}

// A "Zelk-Checkpoint: ..." line; git compares trailer keys without case and
// allows blanks before the colon.
bool checkpoint_trailer(std::string_view line) {
  if (line.size() < kTrailerKey.size()) return false;
  for (std::size_t i = 0; i < kTrailerKey.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(line[i])) != std::tolower(static_cast<unsigned char>(kTrailerKey[i])))
      return false;
  std::size_t i = kTrailerKey.size();
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
  return i < line.size() && line[i] == ':';
}

struct Line {
  std::size_t start;
  std::string_view text;  // without its line feed
};

}  // namespace

std::string with_trailer(std::string_view message, std::string_view id) {
  std::vector<Line> lines;
  for (std::size_t pos = 0; pos < message.size();) {
    const auto nl = message.find('\n', pos);
    const auto end = nl == std::string_view::npos ? message.size() : nl;
    lines.push_back({pos, message.substr(pos, end - pos)});
    pos = nl == std::string_view::npos ? message.size() : nl + 1;
  }
  // Where git's own text begins: the scissors line, else the trailing run of
  // comment and blank lines that holds at least one comment.
  std::size_t cut = lines.size();
  for (std::size_t i = 0; i < lines.size(); ++i)
    if (lines[i].text == kScissors) {
      cut = i;
      break;
    }
  std::size_t tail = cut;
  while (tail > 0 && (lines[tail - 1].text.starts_with('#') || blank(lines[tail - 1].text))) --tail;
  bool comment_in_tail = cut < lines.size();
  for (std::size_t i = tail; i < cut; ++i) comment_in_tail = comment_in_tail || lines[i].text.starts_with('#');
  // The message's own text: lines before the tail, comments inside it left out.
  std::size_t last_text = tail;
  while (last_text > 0 && blank(lines[last_text - 1].text)) --last_text;
  std::vector<std::size_t> own;
  for (std::size_t i = 0; i < last_text; ++i)
    if (!lines[i].text.starts_with('#')) own.push_back(i);
  // The final paragraph, and whether it is a trailer block below a subject.
  std::size_t para = last_text;
  while (para > 0 && !blank(lines[para - 1].text)) --para;
  // git counts a message of blank lines and sign-offs as empty.
  bool nothing_own = true;
  for (std::size_t i : own)
    nothing_own = nothing_own && (blank(lines[i].text) || lines[i].text.starts_with("Signed-off-by: "));
  if (nothing_own) return std::string(message);
  bool block = para > 0 && para < last_text;
  for (std::size_t i = para; i < last_text && block; ++i)
    block = lines[i].text.starts_with('#') || trailer_line(lines[i].text);
  bool text_above = false;
  for (std::size_t i = 0; i + 1 < para && !text_above; ++i) text_above = !blank(lines[i].text);
  block = block && text_above;

  const std::string trailer_text = std::string(kTrailerKey) + ": " + std::string(id) + "\n";
  // An amended or reworded commit brings its old message, trailer and all:
  // the trailer is replaced where it stands, and never repeated.
  std::vector<std::size_t> old_trailers;
  if (text_above)
    for (std::size_t i = para; i < last_text; ++i)
      if (checkpoint_trailer(lines[i].text)) old_trailers.push_back(i);
  if (!old_trailers.empty()) {
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const std::size_t next = i + 1 < lines.size() ? lines[i + 1].start : message.size();
      if (i == old_trailers.front()) {
        const bool had_feed = next > lines[i].start + lines[i].text.size();
        out += had_feed ? trailer_text : trailer_text.substr(0, trailer_text.size() - 1);
      } else if (std::find(old_trailers.begin(), old_trailers.end(), i) == old_trailers.end()) {
        out += message.substr(lines[i].start, next - lines[i].start);
      }
    }
    return out;
  }
  if (!block && !comment_in_tail) return std::string(message) + "\n\n" + trailer_text;

  const std::size_t body_end = last_text == lines.size()
                                   ? message.size()
                                   : lines[last_text].start;  // start of the first line after the text
  std::string body(message.substr(0, body_end));
  if (!body.empty() && body.back() != '\n') body.push_back('\n');
  std::string out = body;
  out += block ? trailer_text : "\n" + trailer_text;
  if (last_text < lines.size()) {
    out += "\n";
    out += message.substr(lines[last_text].start);
  }
  return out;
}

}  // namespace zelk::commit_trailer
