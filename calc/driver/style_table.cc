/*
 * Reduces each style line, as split by the ass parser, to the fields a ScriptStyle keeps, and
 * answers name lookups by linear scan, which colourString reaches through find().
 */
#include "style_table.h"

#include "ass_primitives.h"

namespace calc {
namespace {

// Four characters or fewer, such as "&H00", give an empty string; without the length test,
// substr(4) would throw on a shorter field.
std::string withoutPrefix(std::string_view colour) {
  return std::string(colour.size() > 4 ? colour.substr(4) : std::string_view{});
}

}  // namespace

ScriptStyle parseStyleLine(std::string_view line) {
  ass::StyleFields f = ass::parseStyleLine(line);
  ScriptStyle st;
  st.name = std::move(f.name);
  st.fontName = std::move(f.fontName);
  st.fontSize = f.fontSize;
  st.colour1 = withoutPrefix(f.colours[0]);
  st.colour2 = withoutPrefix(f.colours[1]);
  st.colour3 = withoutPrefix(f.colours[2]);
  st.colour4 = withoutPrefix(f.colours[3]);
  st.bold = f.bold != 0;
  st.italic = f.italic != 0;
  st.scaleX = f.scaleX;
  st.scaleY = f.scaleY;
  st.encoding = f.encoding;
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
  // Checking k here keeps the index below in range: 1 reads slot 0, 4 reads slot 3.
  if (st == nullptr || k < 1 || k > 4) return std::nullopt;
  const std::string* colours[] = {&st->colour1, &st->colour2, &st->colour3, &st->colour4};
  return *colours[k - 1];
}

}  // namespace calc
