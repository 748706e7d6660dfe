#pragma once
// Writing one note into a notes ref the way git's own notes code lays the tree
// out. A small notes tree is flat: one entry per annotated object, named by its
// 40 hex digits. Once every one of the 16 possible first hex digits leads to at
// least two entries, the tree fans out into subtrees named by the first two hex
// digits, and the same rule applies again inside each subtree for the next two
// digits. Subtrees a write does not touch are kept as they are, so a write costs
// the root tree, the subtrees on the note's path, the blob and the commit,
// instead of a new tree holding every note.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zelk/error.hpp"

struct git_oid;
struct git_repository;
struct git_tree;
struct git_signature;

namespace zelk::git::notes_tree {

// Makes one commit on `ref` (first parent its current tip, if any) in which the
// note of `target` is the blob `note` or, when `note` is null, is gone. The ref
// moves only if it still points where it was read; a concurrent writer makes
// this an error (reason "conflict") rather than a lost note; the caller reads
// again and retries. Removing a note that is not there is an
// error and writes nothing. A ref that exists but does not point at a readable
// commit is refused. Entries of the tree that are not notes are kept where they
// are.
Result<void> write(git_repository* repo, std::string_view ref, const git_oid& target, const git_oid* note,
                   const git_signature* signature);

// One note set (`note`, a blob id) or removed (nullopt) for the annotated
// object `target`; both as 40 hex digits.
struct Change {
  std::string target;
  std::optional<std::string> note;
};

// As `write`, for several notes in one commit with `message`; `second_parent`,
// when given, makes it a merge of that notes commit into the ref.
Result<void> write_many(git_repository* repo, std::string_view ref, const std::vector<Change>& changes,
                        const git_signature* signature, const git_oid* second_parent, std::string_view message);

// The edit of one note: from the note's current text (nullopt when the object
// has none) to its new text, or nullopt to leave it as it is.
using NoteEdit = std::function<std::optional<std::string>(std::string_view target,
                                                          const std::optional<std::string>& current)>;

// Applies `edit` to the notes of `targets` (40 hex digits each) as they stand
// at the ref's tip and writes the changed ones in one commit with `message`.
// When another writer moved the ref meanwhile, everything is read again and
// the edit applied afresh, so an edit that unites keeps both writers' lines.
// Returns the targets whose note was written. With `second_parent` (the tip
// of a notes history fetched from elsewhere) the commit is a merge of it, made
// also when no note changed unless the ref already holds that history; a later
// push of the ref is then a fast-forward over it.
Result<std::vector<std::string>> update(git_repository* repo, std::string_view ref,
                                        const std::vector<std::string>& targets, const NoteEdit& edit,
                                        const git_signature* signature, std::string_view message,
                                        const git_oid* second_parent = nullptr);

// Every note of a notes tree, fan-out subtrees included: the annotated
// object's 40 hex digits and the note blob's id in hex.
Result<std::map<std::string, std::string>> read_all(git_repository* repo, const git_tree* tree);

}  // namespace zelk::git::notes_tree
