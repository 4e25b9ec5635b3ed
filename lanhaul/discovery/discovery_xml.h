// lanhaul/discovery: a small namespace-aware XML reader for WS-Discovery
// SOAP messages received from the network.
//
// It reads elements, attributes, character data (the five predefined entities,
// character references, CDATA), comments and processing instructions, and
// resolves namespace prefixes. It refuses document types (so no entity can be
// defined or expanded), undeclared prefixes, mismatched tags and anything
// past the limits; a refused document is simply absent. Input comes from
// untrusted peers: the reader never recurses, and its work is linear in the
// input size (a prefix is looked up in its own stack of bindings, not by
// walking the enclosing elements).
//
// Thread safety: plain values; parseXml is reentrant.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lanhaul::discovery {

struct XmlLimits {
  size_t maxInput = 256 * 1024;
  size_t maxElements = 4096;
  size_t maxDepth = 32;
  size_t maxText = 16 * 1024;  // character data of one element
  // Namespace declarations in the whole document: a resolveQName walk
  // stays short whatever the nesting.
  size_t maxDeclarations = 256;
};

struct XmlElement {
  std::string ns;     // namespace URI, empty for none
  std::string local;  // local name
  std::string text;   // direct character data, decoded
  int parent = -1;
  std::vector<int> children;
  std::vector<std::pair<std::string, std::string>> attributes;    // local name (unprefixed only), value
  std::vector<std::pair<std::string, std::string>> declarations;  // prefix ("" = default), URI
};

class XmlDocument {
 public:
  // Element 0 is the root.
  const XmlElement& at(int index) const { return elements_[static_cast<size_t>(index)]; }
  size_t size() const { return elements_.size(); }

  // The first child of `parent` with this namespace and local name, or -1.
  int child(int parent, std::string_view ns, std::string_view local) const;
  // Follows a path of children in one namespace from `from`; -1 when a step is missing.
  int path(int from, std::string_view ns, std::initializer_list<std::string_view> locals) const;
  // Every descendant of `from` (not `from` itself) with this name, in document order.
  std::vector<int> descendants(int from, std::string_view ns, std::string_view local) const;
  // The attribute value without a prefix, or nullptr.
  const std::string* attribute(int element, std::string_view local) const;
  // Resolves a QName written in the text of `element` ("pub:Computer") to
  // its namespace URI and local name; nullopt for an undeclared prefix.
  std::optional<std::pair<std::string, std::string>> resolveQName(int element, std::string_view qname) const;

 private:
  friend std::optional<XmlDocument> parseXml(std::string_view, const XmlLimits&);
  std::vector<XmlElement> elements_;
};

std::optional<XmlDocument> parseXml(std::string_view input, const XmlLimits& limits = {});

// Escapes text for element content or a quoted attribute.
std::string xmlEscape(std::string_view text);

}  // namespace lanhaul::discovery
