// Internals shared by the template lexer and grammar: the token value, the
// scanner's position bookkeeping and the parse environment the grammar's
// actions compile into. Not a public interface.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace calc {
class RunContext;
}

namespace calc::lang {

// The token kind of a NUL byte in a template: the parser's "invalid token"
// (0 is the end of the input), which no rule accepts.
inline constexpr int kNulToken = 257;

// A text token's value: a slice of the template source.
struct TextSlice {
  uint32_t offset;
  uint32_t length;
};

// One value travels with each token and each reduced expression. It must stay
// trivially copyable: the parser moves its stacks with memcpy when they grow.
union TemplateValue {
  double number;
  TextSlice text;
};

struct TemplateScan {
  size_t position = 0;    // bytes scanned so far
  size_t tokenStart = 0;  // the current lexeme
  size_t tokenLength = 0;
};

// A token as the lexer found it: a template file is lexed whole, then compiled.
struct ScannedToken {
  int kind;  // 0 at the end of the input
  TemplateValue value;
  uint32_t start, length;  // the lexeme
};

struct TemplateProgram;

struct TemplateParse {
  RunContext* ctx;
  std::string_view source;  // the template text; slices point into it
  void* scanner;            // reads the source, unless tokens are given
  TemplateScan* scan;
  const ScannedToken* tokens = nullptr;  // the source's tokens, ending with kind 0
  size_t nextToken = 0;
  TemplateProgram* program = nullptr;  // what the grammar compiles into

  std::string_view slice(TextSlice t) const { return source.substr(t.offset, t.length); }
};

// Scanner life cycle (template_lexer.l). `buffer` holds the text and two NUL
// bytes; `size` counts them. The scanner reads the buffer in place.
void* newTemplateScanner(TemplateScan* scan);
void deleteTemplateScanner(void* scanner);
void startTemplateScan(void* scanner, char* buffer, size_t size, bool sylvexDialect);

// Every token of `text`, the final end-of-input token included, into *tokens;
// false when the lexer cannot get the memory it needs.
bool tokenizeTemplate(std::string_view text, bool sylvexDialect, std::vector<ScannedToken>* tokens);

// The parser (template_grammar.y), compiling into parse.program: 0 accepted
// or stopped at "exit", 1 gave up after a syntax error at the end of the
// input, 2 stack exhaustion. A lexer that cannot get memory throws
// ScannerFailure (scanner_failure.h).
int parseTemplateTokens(TemplateParse& parse);

// Every token of `text` as the parser would get it, for tests and tools: the
// kind is the token's name ("IDENT", "NUMBER", "STRING", "POS_OF", ...) or the
// character itself. Empty when the lexer cannot get memory.
struct TemplateToken {
  std::string kind;
  std::string text;   // IDENT and STRING
  double number = 0;  // NUMBER
  bool operator==(const TemplateToken&) const = default;
};
std::vector<TemplateToken> scanTemplateTokens(std::string_view text, bool sylvexDialect);

}  // namespace calc::lang
