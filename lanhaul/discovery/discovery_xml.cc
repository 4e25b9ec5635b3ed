/*
 * Turns XML text into a flat vector of elements in document order and answers lookups on it by
 * element index. parseXml checks the input size, then a Parser moves one cursor forward over the
 * input: a start tag appends an element and pushes it on a stack, text and CDATA go to the element
 * on top, an end tag pops it. Names and prefixes inside the parser are views into the input, which
 * must outlive the run, while the finished document owns its strings. A refusal at any step comes
 * back as false, and parseXml then discards what was built.
 */
#include "discovery_xml.h"

#include <cstdint>
#include <unordered_map>

namespace lanhaul::discovery {
namespace {

// The XML namespaces standard binds the prefix "xml" to this URI without a declaration, so
// startTag answers for it before looking at the bindings.
constexpr std::string_view kXmlNs = "http://www.w3.org/XML/1998/namespace";

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// A deny list: bytes from 0x80 up pass, so UTF-8 names need no decoding. The colon passes too;
// name() returns a qualified name whole and startTag splits it.
bool isNameChar(char c) {
  return !isSpace(c) && c != '<' && c != '>' && c != '/' && c != '=' && c != '"' && c != '\'' && c != '&' &&
         c != '\0';
}

// The caller has already ruled out zero, surrogates and values above 0x10FFFF. Example: U+20AC
// takes the three-byte branch and gives E2 82 AC.
void appendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Decodes character data with entity and character references; false on a
// malformed or unknown reference.
bool decodeText(std::string_view raw, std::string& out, size_t maxText) {
  for (size_t i = 0; i < raw.size();) {
    // `out` may already hold earlier text of the same element, so the limit covers the sum.
    // Testing on each turn stops the growth early; the test at the end catches the last character.
    if (out.size() > maxText) return false;
    const char c = raw[i];
    if (c != '&') {
      out += c;
      ++i;
      continue;
    }
    const size_t semi = raw.find(';', i);
    // At most 11 characters may stand between '&' and ';'. The highest code point, "&#x10FFFF;",
    // has a distance of 9. A far or absent ';' ends the parse, so the long search is not repeated
    // for each '&'.
    if (semi == std::string_view::npos || semi - i > 12) return false;
    const std::string_view ref = raw.substr(i + 1, semi - i - 1);
    i = semi + 1;
    if (ref == "lt")
      out += '<';
    else if (ref == "gt")
      out += '>';
    else if (ref == "amp")
      out += '&';
    else if (ref == "quot")
      out += '"';
    else if (ref == "apos")
      out += '\'';
    else if (ref.size() >= 2 && ref[0] == '#') {
      uint32_t cp = 0;
      const bool hex = ref[1] == 'x';
      const std::string_view digits = ref.substr(hex ? 2 : 1);
      if (digits.empty()) return false;
      for (char d : digits) {
        uint32_t v;
        if (d >= '0' && d <= '9')
          v = static_cast<uint32_t>(d - '0');
        else if (hex && d >= 'a' && d <= 'f')
          v = static_cast<uint32_t>(d - 'a' + 10);
        else if (hex && d >= 'A' && d <= 'F')
          v = static_cast<uint32_t>(d - 'A' + 10);
        else
          return false;
        cp = cp * (hex ? 16 : 10) + v;
        // Tested after each digit so that cp cannot wrap: the largest value a step can produce is
        // 0x10FFFF * 16 + 15 = 0x10FFFFF, well inside 32 bits.
        if (cp > 0x10FFFF) return false;
      }
      if (cp == 0 || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
      appendUtf8(out, cp);
    } else {
      return false;
    }
  }
  return out.size() <= maxText;
}

// The name is a view into the input; the value is a string of its own because decoding references
// can change it.
struct RawAttribute {
  std::string_view name;
  std::string value;
};

class Parser {
 public:
  Parser(std::string_view in, const XmlLimits& limits, std::vector<XmlElement>& out)
      : in_(in), limits_(limits), out_(out) {}

  // The loop runs until the root is closed; a self-closing root never enters the stack, so the
  // loop is skipped. The tests for comments and CDATA must stand before the general "<!" test,
  // which would refuse both.
  bool run() {
    skipProlog();
    if (!startTag()) return false;
    while (!stack_.empty()) {
      if (pos_ >= in_.size()) return false;
      if (in_[pos_] != '<') {
        if (!text()) return false;
      } else if (starts("</")) {
        if (!endTag()) return false;
      } else if (starts("<!--")) {
        if (!skipPast("-->")) return false;
      } else if (starts("<![CDATA[")) {
        // The opening marker is 9 characters long. The content is appended undecoded, so "&lt;" in
        // a CDATA section stays four characters.
        const size_t end = in_.find("]]>", pos_ + 9);
        if (end == std::string_view::npos) return false;
        std::string& t = out_[static_cast<size_t>(stack_.back())].text;
        t.append(in_.substr(pos_ + 9, end - pos_ - 9));
        if (t.size() > limits_.maxText) return false;
        pos_ = end + 3;
      } else if (starts("<?")) {
        if (!skipPast("?>")) return false;
      } else if (starts("<!")) {
        return false;  // no document types or declarations inside the content
      } else if (!startTag()) {
        return false;
      }
    }
    // Only white space, comments and processing instructions may follow the root.
    skipMisc();
    // skipMisc stops at other content and leaves the cursor in front of an unterminated comment,
    // so both end here as a refusal.
    return pos_ == in_.size();
  }

 private:
  // substr shortens the piece at the end of the input, so a marker cut off there compares unequal.
  // It throws when pos_ is past the end, so pos_ must never exceed in_.size().
  bool starts(std::string_view s) const { return in_.substr(pos_, s.size()) == s; }

  bool skipPast(std::string_view end) {
    const size_t at = in_.find(end, pos_);
    if (at == std::string_view::npos) return false;
    pos_ = at + end.size();
    return true;
  }

  void skipSpace() {
    while (pos_ < in_.size() && isSpace(in_[pos_])) ++pos_;
  }

  void skipMisc() {
    for (;;) {
      skipSpace();
      if (starts("<?")) {
        if (!skipPast("?>")) return;
      } else if (starts("<!--")) {
        if (!skipPast("-->")) return;
      } else {
        return;
      }
    }
  }

  void skipProlog() {
    if (starts("\xEF\xBB\xBF")) pos_ += 3;
    skipMisc();
  }

  std::string_view name() {
    const size_t start = pos_;
    while (pos_ < in_.size() && isNameChar(in_[pos_])) ++pos_;
    return in_.substr(start, pos_ - start);
  }

  // Appends rather than assigns: text on both sides of a child element ends up joined in the
  // parent. Input that ends without another '<' is refused, since an element is still open.
  bool text() {
    const size_t end = in_.find('<', pos_);
    if (end == std::string_view::npos) return false;
    std::string& t = out_[static_cast<size_t>(stack_.back())].text;
    if (!decodeText(in_.substr(pos_, end - pos_), t, limits_.maxText)) return false;
    pos_ = end;
    return true;
  }

  // The URI bound to `prefix` where the parser stands, or nullptr. Each
  // prefix keeps its own stack of bindings, so a lookup costs the same
  // however many levels and declarations enclose it.
  const std::string* lookup(std::string_view prefix) const {
    // A prefix whose bindings have all been popped keeps an empty list in the map, so both cases
    // mean unbound.
    const auto it = scope_.find(prefix);
    if (it == scope_.end() || it->second.empty()) return nullptr;
    const auto [element, k] = it->second.back();
    // The pointer leads into out_ and holds only until the next element is appended; startTag
    // copies the string at once.
    return &out_[static_cast<size_t>(element)].declarations[k].second;
  }

  // startTag fills `prefixes` and the element's declarations in step, so k is the index in both.
  // The default namespace has the empty prefix as its key.
  void bind(int element, const std::vector<std::string_view>& prefixes) {
    for (size_t k = 0; k < prefixes.size(); ++k) scope_[prefixes[k]].push_back({element, k});
  }
  // Reads the whole tag before resolving its name, because a declaration on an element also
  // applies to that element's own prefix. A false return can leave a half-built element in out_,
  // which is harmless only because the whole parse then fails.
  bool startTag() {
    if (!starts("<")) return false;
    ++pos_;
    const std::string_view qname = name();
    if (qname.empty()) return false;
    std::vector<RawAttribute> attrs;
    bool empty = false;
    for (;;) {
      const size_t before = pos_;
      skipSpace();
      if (pos_ >= in_.size()) return false;
      if (in_[pos_] == '>') {
        ++pos_;
        break;
      }
      if (starts("/>")) {
        pos_ += 2;
        empty = true;
        break;
      }
      if (pos_ == before) return false;  // attributes are separated by white space
      const std::string_view an = name();
      if (an.empty()) return false;
      skipSpace();
      if (pos_ >= in_.size() || in_[pos_] != '=') return false;
      ++pos_;
      skipSpace();
      if (pos_ >= in_.size() || (in_[pos_] != '"' && in_[pos_] != '\'')) return false;
      const char quote = in_[pos_++];
      const size_t end = in_.find(quote, pos_);
      if (end == std::string_view::npos) return false;
      const std::string_view rawValue = in_.substr(pos_, end - pos_);
      // Tested on the raw value, so a literal '<' is refused while "&lt;" passes.
      if (rawValue.find('<') != std::string_view::npos) return false;
      RawAttribute a{an, {}};
      if (!decodeText(rawValue, a.value, limits_.maxText)) return false;
      pos_ = end + 1;
      if (attrs.size() >= 64) return false;
      attrs.push_back(std::move(a));
    }
    // stack_ holds only the ancestors here, so with maxDepth 32 an element may have 31 of them.
    // Self-closing elements count as well.
    if (out_.size() >= limits_.maxElements || stack_.size() >= limits_.maxDepth) return false;

    XmlElement el;
    el.parent = stack_.empty() ? -1 : stack_.back();
    std::vector<std::string_view> prefixes;
    for (const RawAttribute& a : attrs) {
      if (a.name == "xmlns") {
        el.declarations.emplace_back("", a.value);
        prefixes.emplace_back();
      } else if (a.name.substr(0, 6) == "xmlns:") {
        if (a.name.size() == 6) return false;
        el.declarations.emplace_back(std::string(a.name.substr(6)), a.value);
        prefixes.push_back(a.name.substr(6));
      } else if (a.name.find(':') == std::string_view::npos) {
        el.attributes.emplace_back(std::string(a.name), a.value);
      }
      // Prefixed attributes (xml:lang, soap:mustUnderstand) are not needed.
    }
    declarations_ += prefixes.size();
    if (declarations_ > limits_.maxDeclarations) return false;
    const int index = static_cast<int>(out_.size());
    const int parent = el.parent;
    // The element must be stored before bind and lookup, which reach its declarations through
    // out_. The parent is addressed by index afterwards because push_back may move all elements.
    out_.push_back(std::move(el));
    bind(index, prefixes);
    if (parent >= 0) out_[static_cast<size_t>(parent)].children.push_back(index);

    const size_t colon = qname.find(':');
    std::string_view prefix, local = qname;
    if (colon != std::string_view::npos) {
      prefix = qname.substr(0, colon);
      local = qname.substr(colon + 1);
      if (prefix.empty() || local.empty() || local.find(':') != std::string_view::npos) return false;
    }
    XmlElement& self = out_.back();
    if (prefix == "xml") {
      self.ns = std::string(kXmlNs);
    } else if (const std::string* uri = lookup(prefix)) {
      // With no prefix and no default namespace, ns stays empty; a declaration of xmlns="" gives
      // the same result through its empty URI.
      self.ns = *uri;
    } else if (!prefix.empty()) {
      return false;  // undeclared prefix
    }
    self.local = std::string(local);
    if (empty) {
      // No end tag will follow, so the bindings are taken back here; otherwise they would apply to
      // the following siblings.
      for (std::string_view p : prefixes) scope_[p].pop_back();
    } else {
      // bound_, stack_ and names_ hold one entry per open element and must grow and shrink
      // together; endTag pops all three.
      bound_.push_back(std::move(prefixes));
      stack_.push_back(index);
      names_.push_back(qname);
    }
    return true;
  }

  bool endTag() {
    pos_ += 2;
    const std::string_view qname = name();
    skipSpace();
    if (pos_ >= in_.size() || in_[pos_] != '>') return false;
    ++pos_;
    // Compares the names as written, so a different prefix for the same URI does not close the
    // element.
    if (names_.empty() || names_.back() != qname) return false;
    names_.pop_back();
    for (std::string_view p : bound_.back()) scope_[p].pop_back();
    bound_.pop_back();
    stack_.pop_back();
    return true;
  }

  std::string_view in_;
  const XmlLimits& limits_;
  std::vector<XmlElement>& out_;
  // Indexes, not pointers, because out_ moves its elements as it grows.
  std::vector<int> stack_;
  std::vector<std::string_view> names_;
  // prefix -> (element, declaration) bindings in scope, innermost last
  std::unordered_map<std::string_view, std::vector<std::pair<int, size_t>>> scope_;
  std::vector<std::vector<std::string_view>> bound_;  // the prefixes each open element declared
  size_t declarations_ = 0;
  size_t pos_ = 0;
};

}  // namespace

std::optional<XmlDocument> parseXml(std::string_view input, const XmlLimits& limits) {
  if (input.size() > limits.maxInput) return std::nullopt;
  XmlDocument doc;
  Parser parser(input, limits, doc.elements_);
  if (!parser.run() || doc.elements_.empty()) return std::nullopt;
  return doc;
}

// Accepts a negative or too large parent and returns -1, so a failed lookup can be passed straight
// into the next one.
int XmlDocument::child(int parent, std::string_view ns, std::string_view local) const {
  if (parent < 0 || static_cast<size_t>(parent) >= elements_.size()) return -1;
  for (int c : at(parent).children) {
    if (at(c).ns == ns && at(c).local == local) return c;
  }
  return -1;
}

// An empty list of names returns `from` unchanged.
int XmlDocument::path(int from, std::string_view ns, std::initializer_list<std::string_view> locals) const {
  int at = from;
  for (std::string_view local : locals) {
    at = child(at, ns, local);
    if (at < 0) return -1;
  }
  return at;
}

std::vector<int> XmlDocument::descendants(int from, std::string_view ns, std::string_view local) const {
  std::vector<int> found;
  if (from < 0 || static_cast<size_t>(from) >= elements_.size()) return found;
  // Elements are stored in document order and a subtree is contiguous.
  for (size_t i = static_cast<size_t>(from) + 1; i < elements_.size(); ++i) {
    // A parent's index is smaller than its child's, so the climb ends. Example: 0 has children 1
    // and 3, and 1 has child 2. From 1, element 2 climbs to 1 and is tested; element 3 climbs to
    // 0, so the subtree is over.
    int p = elements_[i].parent;
    while (p > from) p = at(p).parent;
    if (p != from) break;
    if (elements_[i].ns == ns && elements_[i].local == local) found.push_back(static_cast<int>(i));
  }
  return found;
}

// The index is not checked, so it must be that of an existing element, not the -1 of a failed
// lookup. The pointer is valid as long as the document.
const std::string* XmlDocument::attribute(int element, std::string_view local) const {
  for (const auto& [name, value] : at(element).attributes) {
    if (name == local) return &value;
  }
  return nullptr;
}

std::optional<std::pair<std::string, std::string>> XmlDocument::resolveQName(int element,
                                                                             std::string_view qname) const {
  const size_t colon = qname.find(':');
  const std::string_view prefix =
      colon == std::string_view::npos ? std::string_view() : qname.substr(0, colon);
  const std::string_view local = colon == std::string_view::npos ? qname : qname.substr(colon + 1);
  if (local.empty()) return std::nullopt;
  // Walks outwards from the element, so the nearest declaration of a prefix hides those further
  // out.
  for (int e = element; e >= 0; e = at(e).parent) {
    for (const auto& [p, uri] : at(e).declarations) {
      if (p == prefix) return std::make_pair(uri, std::string(local));
    }
  }
  // A name without a prefix needs no declaration: with no default namespace around it, its URI is
  // empty.
  if (prefix.empty()) return std::make_pair(std::string(), std::string(local));
  return std::nullopt;
}

// Works on one input character at a time, so the '&' of an inserted entity is not escaped again.
// Both quote characters are replaced, so the result fits an attribute in either kind of quotes.
std::string xmlEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '&':
        out += "&amp;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace lanhaul::discovery
