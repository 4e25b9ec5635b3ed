/*
 * Reads numbers and style fields out of script lines, and appends line ends and integers to a
 * caller's string. The style reader walks one cursor from left to right, so its reads and skips
 * must stay in field order. Nothing is kept between calls.
 */
#include "ass_primitives.h"

namespace ass {

namespace {

// A cursor over one line that never reads past its end.
class FieldCursor {
 public:
  explicit FieldCursor(std::string_view s) : s_(s) {}

  // Text up to the next comma (or the end); moves behind the comma.
  std::string_view field() {
    const size_t c = s_.find(',', pos_);
    std::string_view f = s_.substr(pos_, c == std::string_view::npos ? std::string_view::npos : c - pos_);
    // At the end the position rests on the line's size, where substr still succeeds, so further
    // calls give empty fields.
    pos_ = c == std::string_view::npos ? s_.size() : c + 1;
    return f;
  }

  int number() { return leadingInt(field()); }

  void skip(int fields) {
    for (int i = 0; i < fields; ++i) field();
  }

 private:
  std::string_view s_;
  size_t pos_ = 0;
};

}  // namespace

int leadingInt(std::string_view f, size_t* end) {
  size_t i = 0;
  while (i < f.size() && (f[i] == ' ' || (f[i] >= '\t' && f[i] <= '\r'))) ++i;
  bool neg = false;
  if (i < f.size() && (f[i] == '-' || f[i] == '+')) neg = f[i++] == '-';
  const size_t digits = i;
  long long v = 0;
  for (; i < f.size() && f[i] >= '0' && f[i] <= '9'; ++i) {
    // Later digits are still stepped over, so *end covers the whole run.
    if (v < 100000000000LL) v = v * 10 + (f[i] - '0');  // beyond this it saturates anyway
  }
  // A lone "-" has moved i to 1, yet *end must be 0.
  if (end) *end = i > digits ? i : 0;
  if (neg) v = -v;
  if (v > 2147483647LL) v = 2147483647LL;
  if (v < -2147483648LL) v = -2147483648LL;
  return static_cast<int>(v);
}

StyleFields parseStyleLine(std::string_view line) {
  StyleFields st;
  // The length test comes first because substr(7) throws on a line shorter than seven bytes.
  FieldCursor c(line.size() > 7 ? line.substr(7) : std::string_view());
  st.name = std::string(c.field());
  st.fontName = std::string(c.field());
  st.fontSize = c.number();
  for (std::string& colour : st.colours) colour = std::string(c.field());
  st.bold = c.number();
  st.italic = c.number();
  c.skip(2);  // Underline, StrikeOut
  st.scaleX = c.number();
  st.scaleY = c.number();
  // Fields 14 to 22 go by, leaving the cursor at field 23.
  c.skip(9);  // Spacing .. MarginV
  st.encoding = c.number();
  return st;
}

void appendCrLf(std::string& out, std::string_view text) {
  for (size_t begin = 0; begin < text.size();) {
    const size_t lf = text.find('\n', begin);
    if (lf == std::string_view::npos) {
      out.append(text.substr(begin));
      break;
    }
    out.append(text.substr(begin, lf - begin));
    out.append("\r\n");
    begin = lf + 1;
  }
}

void appendInt(std::string& out, int64_t v, int minDigits) {
  char buf[24];
  int n = 0;
  const bool negative = v < 0;
  // Negating as unsigned keeps INT64_MIN defined, as its magnitude does not fit int64_t.
  uint64_t u = negative ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
  do {
    buf[n++] = static_cast<char>('0' + u % 10);
    u /= 10;
  } while (u != 0);
  while (n < minDigits && n < static_cast<int>(sizeof buf)) buf[n++] = '0';
  if (negative) out.push_back('-');
  while (n > 0) out.push_back(buf[--n]);
}

}  // namespace ass
