#pragma once
// The stored text of a checkpoint written and read directly, without a JSON
// value tree in between. A note of a large repository holds hundreds of
// thousands of nodes; building a tree of it costs many times the note's size
// in memory and most of a commit's time.
//
// The writer produces exactly the bytes of the pretty writer over to_json.
// The reader takes only text in that exact form (member order, layout,
// escapes and number forms as the writer makes them) and gives up on
// anything else, so the caller falls back to the strict reader, which keeps
// every rule and error text of record reading. Text it accepts is therefore
// the writer's own output for the record it returns.

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "code/checkpoint/checkpoint.hpp"

namespace zelk::checkpoint::text_form {

// Appends the stored text of the checkpoint.
void append_pretty(std::string& out, const CheckpointData& checkpoint);
// The same text handed to `sink` in pieces of about a megabyte, so that the
// text of a large record is never whole in memory; false when `sink` was.
bool write_pretty(const CheckpointData& checkpoint, const std::function<bool(std::string_view)>& sink);

// The checkpoint, when `text` is in the writer's exact form; nullopt
// otherwise (which says nothing about whether the text is a checkpoint).
// With `node_count` given, the nodes are read and checked but not kept: the
// record comes back without them and their number is stored there.
std::optional<CheckpointData> read_pretty(std::string_view text, std::size_t* node_count = nullptr);
// The same, keeping only the nodes `keep` accepts; every node is still read
// and checked, so the text is taken or refused exactly as above.
std::optional<CheckpointData> read_pretty(std::string_view text, const NodeFilter& keep);

// A text read in pieces: each call appends the next piece to the string it
// is given, and says false once there is no more.
using Pieces = std::function<bool(std::string&)>;
// read_pretty for a text that comes in pieces, which is then never whole in
// memory: the same record for the same text, or nullopt just as often (the
// caller, which cannot tell a text the reader refused from one whose pieces
// stopped short, knows whether its pieces made the whole text). `size_hint`
// is the text's length, or 0 when it is not known; with `keep`, only the
// nodes it accepts are kept.
std::optional<CheckpointData> read_pretty_pieces(const Pieces& more, std::size_t size_hint,
                                                 const NodeFilter* keep = nullptr);

// About the length append_pretty gives the record, a little more rather
// than less, so the text is made in one allocation.
std::size_t pretty_size_hint(const CheckpointData& checkpoint);

// The stored text of a node list alone, as the record holds it after its
// "ast_nodes" key, so that it can be made apart from (and before) the rest
// of the record.
std::string pretty_nodes(std::span<const models::AstNode> nodes);
// About the length pretty_nodes gives, a little more rather than less.
std::size_t pretty_nodes_size_hint(std::span<const models::AstNode> nodes);
// The record's stored text with `nodes_text`, as pretty_nodes made it, in
// place of its own node list (whose nodes are not read): for the nodes
// pretty_nodes was given, the very bytes append_pretty gives.
std::string pretty_with_nodes(const CheckpointData& checkpoint, std::string_view nodes_text);

}  // namespace zelk::checkpoint::text_form
