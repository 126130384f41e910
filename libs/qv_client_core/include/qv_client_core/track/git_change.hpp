#pragma once
// One change the Git page makes to a checkout's history or work tree, the
// reply that tells where HEAD went and what an undo needs, and the undo record
// the page sends back. The readers are strict and word their errors as the
// JSON reader of every other record does.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace qv_client_core::track::workspace {

// What an earlier change left for taking it back; the reply read again.
struct GitUndo {
  std::optional<std::string> head;     // HEAD right after the change
  std::optional<std::string> was;      // HEAD before it
  bool keeps_files = false;            // going back leaves the work tree as it is
  std::optional<std::string> restore;  // the stash commit holding what a discard removed
  std::optional<std::string> root;     // the repository of `restore`; none: the checkout

  static std::expected<GitUndo, std::string> from_json(const nlohmann::ordered_json& value);
  friend bool operator==(const GitUndo&, const GitUndo&) = default;
};

// The reply of a change.
struct GitDone {
  std::optional<std::string> head;
  std::optional<std::string> was;
  bool keeps_files = false;
  std::vector<std::string> conflicts;  // the paths the change stopped on
  std::optional<std::string> restore;
  std::optional<std::string> root;
  std::optional<std::string> made;     // the commit a copy made on the other branch
  friend bool operator==(const GitDone&, const GitDone&) = default;
};

nlohmann::ordered_json to_json(const GitDone& done);

namespace change {
struct Revert {
  std::string commit;
  friend bool operator==(const Revert&, const Revert&) = default;
};
struct CherryPick {
  std::vector<std::string> commits;  // applied in this order
  friend bool operator==(const CherryPick&, const CherryPick&) = default;
};
struct Merge {
  std::string branch;
  friend bool operator==(const Merge&, const Merge&) = default;
};
struct Rebase {
  std::string onto;
  friend bool operator==(const Rebase&, const Rebase&) = default;
};
struct Drop {
  std::string commit;
  friend bool operator==(const Drop&, const Drop&) = default;
};
struct Reword {
  std::string commit;
  std::string message;
  friend bool operator==(const Reword&, const Reword&) = default;
};
struct Fold {
  std::string commit;  // folded into the commit before it
  friend bool operator==(const Fold&, const Fold&) = default;
};
struct CopyToBranch {
  std::string commit;
  std::string branch;
  std::optional<std::string> from;  // where a new branch starts; none: the branch exists
  friend bool operator==(const CopyToBranch&, const CopyToBranch&) = default;
};
struct Discard {
  std::string root;  // the checkout or one of its submodules
  std::vector<std::string> paths;
  friend bool operator==(const Discard&, const Discard&) = default;
};
struct Stash {
  std::optional<std::vector<std::string>> paths;  // none: every change, new files included
  friend bool operator==(const Stash&, const Stash&) = default;
};
struct Unstash {
  std::string id;
  bool keep = false;
  friend bool operator==(const Unstash&, const Unstash&) = default;
};
struct DropStash {
  std::string id;
  friend bool operator==(const DropStash&, const DropStash&) = default;
};
struct TakeSide {
  std::string path;
  bool mine = false;
  friend bool operator==(const TakeSide&, const TakeSide&) = default;
};
struct Skip {
  friend bool operator==(const Skip&, const Skip&) = default;
};
struct FinishConflicts {
  friend bool operator==(const FinishConflicts&, const FinishConflicts&) = default;
};
struct Undo {
  GitUndo done;
  friend bool operator==(const Undo&, const Undo&) = default;
};
}  // namespace change

// The sixteen kinds, in the order their array form and the error list give them.
struct GitChange {
  using Kind = std::variant<change::Revert, change::CherryPick, change::Merge, change::Rebase, change::Drop,
                            change::Reword, change::Fold, change::CopyToBranch, change::Discard, change::Stash,
                            change::Unstash, change::DropStash, change::TakeSide, change::Skip,
                            change::FinishConflicts, change::Undo>;
  Kind kind;

  // An object tagged by "kind", or an array of the tag and the fields in order.
  static std::expected<GitChange, std::string> from_json(const nlohmann::ordered_json& value);
  // The same from text, where a key given twice is refused too.
  static std::expected<GitChange, std::string> from_text(std::string_view text);
  // The "kind" text.
  std::string_view name() const;
  friend bool operator==(const GitChange&, const GitChange&) = default;
};

}  // namespace qv_client_core::track::workspace
