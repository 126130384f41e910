#include "readers/xml.hpp"

#include "qv_model/utf8.hpp"

namespace qv_arch::readers::xml {

namespace {

// Whether a document type declaration comes before the first element: the
// prolog may hold a byte-order mark, white space, comments and processing
// instructions, and the check must see through all of them.
bool declares_type(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  for (;;) {
    const auto start = text.find_first_not_of(" \t\r\n");
    if (start == std::string_view::npos) return false;
    text.remove_prefix(start);
    std::string_view close;
    if (text.starts_with("<!--")) {
      close = "-->";
    } else if (text.starts_with("<?")) {
      close = "?>";
    } else {
      return text.starts_with("<!");
    }
    const auto end = text.find(close, 2);
    if (end == std::string_view::npos) return false;
    text.remove_prefix(end + close.size());
  }
}

}  // namespace

std::unique_ptr<pugi::xml_document> parse(std::string_view text) {
  if (declares_type(text)) return nullptr;
  auto document = std::make_unique<pugi::xml_document>();
  // Comments and white space stay nodes, so that an element's first child is
  // what the file wrote. The declaration is parsed only to be refused.
  constexpr unsigned options = pugi::parse_default | pugi::parse_comments | pugi::parse_pi | pugi::parse_ws_pcdata |
                               pugi::parse_doctype | pugi::parse_declaration;
  const auto result = document->load_buffer(text.data(), text.size(), options, pugi::encoding_utf8);
  if (!result) return nullptr;
  for (auto node : document->children())
    if (node.type() == pugi::node_doctype) return nullptr;
  if (!document->document_element()) return nullptr;
  return document;
}

namespace {

std::string_view local(std::string_view full) {
  const auto colon = full.find(':');
  return colon == std::string_view::npos ? full : full.substr(colon + 1);
}

}  // namespace

std::string_view name(pugi::xml_node node) { return local(node.name()); }

std::optional<std::string_view> attribute(pugi::xml_node element, std::string_view wanted) {
  for (auto each : element.attributes())
    if (local(each.name()) == wanted) return std::string_view(each.value());
  return std::nullopt;
}

pugi::xml_node child(pugi::xml_node node, std::string_view wanted) {
  for (auto each : node.children())
    if (each.type() == pugi::node_element && name(each) == wanted) return each;
  return {};
}

std::optional<std::string_view> text(pugi::xml_node element) {
  const auto first = element.first_child();
  if (first.type() != pugi::node_pcdata && first.type() != pugi::node_cdata) return std::nullopt;
  return std::string_view(first.value());
}

std::optional<std::string> text_of(pugi::xml_node node, std::string_view wanted) {
  const auto element = child(node, wanted);
  if (!element) return std::nullopt;
  const auto value = text(element);
  if (!value) return std::nullopt;
  const auto trimmed = qv_model::utf8::trim(*value);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::size_t offset(pugi::xml_node element) {
  const auto at = element.offset_debug();
  return at < 0 ? 0 : static_cast<std::size_t>(at);
}

}  // namespace qv_arch::readers::xml
