// The names templates read: the built-in variables (views of the karaoke line
// model at the moment of evaluation), the random-number source, user
// variables, named arrays, the text variables of "insert" and the three text
// tests behind "textlock", "textfind" and "stylelock".
//
// Not thread-safe: each call works on one RunContext.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace calc {
class RunContext;
}

namespace calc::lang {

// The scripters' one random source, never reseeded: the first draws are 41,
// 18467 and 6334.
class RandomGenerator {
 public:
  int draw() {
    state_ = state_ * 214013u + 2531011u;
    return static_cast<int>((state_ >> 16) & 0x7FFF);
  }

  // As n draws whose values are not used, in O(log n) steps ("insert random").
  void skip(uint64_t n) {
    uint32_t a = 214013u, c = 2531011u, mulAll = 1, addAll = 0;
    for (; n; n >>= 1) {
      if (n & 1) mulAll *= a, addAll = addAll * a + c;
      c *= a + 1;  // the step applied twice: x -> a(ax + c) + c
      a *= a;
    }
    state_ = state_ * mulAll + addAll;
  }

 private:
  uint32_t state_ = 1;
};

// Names looked up by a string_view without building a string.
struct NameHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
using NameIndex = std::unordered_map<std::string, size_t, NameHash, std::equal_to<>>;

// Named numbers that templates and the system assign, never removed. A
// compiled template holds the entry (slot) of every name it reads or
// assigns; an entry made that way counts as a variable only once assigned.
class UserVariables {
 public:
  void set(std::string_view name, double value) { setAt(slot(name), value); }
  std::optional<double> find(std::string_view name) const;
  size_t size() const { return assigned_; }  // the variables assigned so far

  // The entry of `name`, made unassigned when there is none; it stays put.
  size_t slot(std::string_view name);
  double valueAt(size_t slot) const { return entries_[slot].value; }  // 0 while unassigned
  void setAt(size_t slot, double value) {
    Entry& e = entries_[slot];
    if (!e.assigned) {
      e.assigned = true;
      ++assigned_;
    }
    e.value = value;
  }

 private:
  struct Entry {
    double value = 0;
    bool assigned = false;
  };
  std::vector<Entry> entries_;
  NameIndex index_;
  size_t assigned_ = 0;
};

// Named arrays of doubles. An array is named by its first assignment, grows
// as higher indices are assigned (up to kMaxIndex) and lives for the run.
class ArrayVariables {
 public:
  static constexpr int kMaxIndex = 131072;

  // An index below 0 or above kMaxIndex stores nothing, but still names the array.
  void set(std::string_view name, int index, double value);
  // 0 for an unknown array and for an index outside 0..extent.
  double get(std::string_view name, int index) const;
  // The interval index of `value` in an array filled in ascending order: -1
  // before its first element, at most extent - 1; 0 for an unknown array.
  double findIndex(std::string_view name, double value) const;

  struct Array {
    std::string name;
    int extent = 0;                                          // the highest index ever assigned
    std::vector<double> elements = std::vector<double>(16);  // capacity = size
  };
  const Array* find(std::string_view name) const;

 private:
  std::vector<Array> arrays_;  // grows: any number of arrays
  NameIndex index_;            // name -> its array
};

// A built-in variable's value, else the user variable's, else 0. A user
// variable with a built-in name can be assigned but never read back.
double lookupVariable(RunContext& ctx, std::string_view name);

// The built-in variable called `name` (its place in the order names are
// matched), or -1; and its value now. A compiled template reads through these.
int builtinIndex(std::string_view name);
double builtinValue(RunContext& ctx, int index);

// The text variable `name` of "insert" (-1: none), and writing it: `name`
// is needed for the "style..." variables.
int textVariableIndex(std::string_view name);
void printTextVariable(RunContext& ctx, int index, std::string_view name);

// Writes the text variable `name` ("text", "textsofar", "style..." ...) to the
// output; unknown names write nothing.
void printStringVariable(RunContext& ctx, std::string_view name);

// A variable whose name begins with "style": the line's style name, or a
// colour or the size of the line's style or of the style named behind a ".".
void printStyleVariable(RunContext& ctx, std::string_view name);

// "fontmatch use": sets the font description of the pass; "auto" becomes the
// line style's "size,italic,weight,face" when the style is known.
void setFontSpec(RunContext& ctx, std::string_view fontSpec);

// name is the current piece, or the piece is empty and name is in the line's text.
bool textLock(RunContext& ctx, std::string_view name);
// name occurs in the line's karaoke text.
bool textFind(RunContext& ctx, std::string_view name);
// name occurs in the line's style name.
bool styleLock(RunContext& ctx, std::string_view name);

}  // namespace calc::lang
