#include "style_table.h"

#include <cstdlib>

namespace calc {
namespace {

// A cursor over one line that never reads past its end.
class FieldCursor {
 public:
  explicit FieldCursor(std::string_view s) : s_(s) {}

  // Text up to the next comma (or the end); moves behind the comma.
  std::string_view field() {
    size_t c = s_.find(',', pos_);
    std::string_view f = s_.substr(pos_, c == std::string_view::npos ? std::string_view::npos : c - pos_);
    pos_ = c == std::string_view::npos ? s_.size() : c + 1;
    return f;
  }

  // Leading decimal integer of the next field (like atoi: blanks and a sign
  // allowed, the rest ignored); moves behind the field's comma.
  int number() { return leadingInt(field()); }

  void skip(int fields) {
    for (int i = 0; i < fields; ++i) field();
  }

  void skipTo(char c) {
    size_t p = s_.find(c, pos_);
    pos_ = p == std::string_view::npos ? s_.size() : p;
  }
  void advance() {
    if (pos_ < s_.size()) ++pos_;
  }

 private:
  std::string_view s_;
  size_t pos_ = 0;
};

std::string withoutPrefix(std::string_view colour) {
  return std::string(colour.size() > 4 ? colour.substr(4) : std::string_view{});
}

}  // namespace

int leadingInt(std::string_view f, size_t* end) {
  size_t i = 0;
  while (i < f.size() && (f[i] == ' ' || (f[i] >= '\t' && f[i] <= '\r'))) ++i;
  bool neg = false;
  if (i < f.size() && (f[i] == '-' || f[i] == '+')) neg = f[i++] == '-';
  const size_t digits = i;
  long long v = 0;
  for (; i < f.size() && f[i] >= '0' && f[i] <= '9'; ++i) {
    if (v < 100000000000LL) v = v * 10 + (f[i] - '0');
  }
  if (end) *end = i > digits ? i : 0;
  if (neg) v = -v;
  if (v > 2147483647LL) v = 2147483647LL;
  if (v < -2147483648LL) v = -2147483648LL;
  return static_cast<int>(v);
}

ScriptStyle parseStyleLine(std::string_view line) {
  ScriptStyle st;
  FieldCursor c(line);
  c.skipTo(' ');  // the blank behind "Style:"
  c.advance();
  st.name = std::string(c.field());
  st.fontName = std::string(c.field());
  st.fontSize = c.number();
  st.colour1 = withoutPrefix(c.field());
  st.colour2 = withoutPrefix(c.field());
  st.colour3 = withoutPrefix(c.field());
  st.colour4 = withoutPrefix(c.field());
  st.bold = c.number() != 0;
  st.italic = c.number() != 0;
  c.skip(2);  // Underline, StrikeOut
  st.scaleX = c.number();
  st.scaleY = c.number();
  c.skip(9);  // Spacing .. MarginV
  st.encoding = c.number();
  return st;
}

std::optional<size_t> StyleTable::findStyle(std::string_view name) const {
  for (size_t i = 0; i < styles_.size(); ++i) {
    if (styles_[i].name == name) return i;
  }
  return std::nullopt;
}

std::optional<std::string> StyleTable::colourString(std::string_view name, int k) const {
  const ScriptStyle* st = find(name);
  if (st == nullptr || k < 1 || k > 4) return std::nullopt;
  const std::string* colours[] = {&st->colour1, &st->colour2, &st->colour3, &st->colour4};
  return *colours[k - 1];
}

}  // namespace calc
