/*
 * Builds pairs of author and Comment for tests to record in order. An add carries kAnchor and a
 * body made from its id, such as "body of c1", while op has neither anchor nor parent and leaves
 * the body unset unless given.
 */
#pragma once
// Comment events as steps of a test: who recorded which change to which comment.

#include <optional>
#include <string>

#include "qv_model/payload.hpp"

namespace qv_client_core::engine::comments {

using qv_model::Comment;
using qv_model::CommentAnchor;

inline const CommentAnchor kAnchor{.path = "a.rs", .side = "new", .line = 3, .line_text = "x"};

struct Step {
  std::string author;
  Comment comment;
};

inline Step add(const std::string& author, const std::string& id, std::optional<std::string> parent = std::nullopt) {
  return {author, {.comment_id = id, .op = "add", .body = "body of " + id, .anchor = kAnchor, .parent = parent}};
}
inline Step op(const std::string& author, const std::string& id, const std::string& what,
               std::optional<std::string> body = std::nullopt) {
  return {author, {.comment_id = id, .op = what, .body = body}};
}

}  // namespace qv_client_core::engine::comments
