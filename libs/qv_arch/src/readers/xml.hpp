#pragma once
// The XML of build files, read as a plain tree: element names without their
// namespace prefix, and no document type declaration at all, so that no entity
// is ever expanded and nothing outside the text is fetched.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <pugixml.hpp>

namespace qv_arch::readers::xml {

// None for text that is not well-formed, or that declares a document type
// (after a byte-order mark, comments and processing instructions too).
std::unique_ptr<pugi::xml_document> parse(std::string_view text);

// The element's name after any "prefix:".
std::string_view name(pugi::xml_node node);
// The value of the attribute with that name after any "prefix:"; none when absent.
std::optional<std::string_view> attribute(pugi::xml_node element, std::string_view name);
// The first child element with that name, compared exactly; null when none.
pugi::xml_node child(pugi::xml_node node, std::string_view name);
// The character data of the element's first child, when that child is
// character data; none otherwise.
std::optional<std::string_view> text(pugi::xml_node element);
// `text(child(node, name))` trimmed; none when missing or empty.
std::optional<std::string> text_of(pugi::xml_node node, std::string_view name);
// The byte offset of the element's start tag in the parsed text.
std::size_t offset(pugi::xml_node element);

}  // namespace qv_arch::readers::xml
