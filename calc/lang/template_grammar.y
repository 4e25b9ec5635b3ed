/* The template grammar: a template is a sequence of statement lines, each
   ended by a newline. The grammar compiles: every rule's action appends what
   the rule stands for to the template's instruction list
   (template_program.h), so a run carries out in reduction order what
   parsing did: an expression's operands left to right, a statement when its
   newline has been read, an error where the parser found it. A statement
   that may stop the template becomes a conditional stop; "exit" ends the
   list. */
%require "3.2"
%define api.pure full
%define api.prefix {tpl}
%define api.value.type {union calc::lang::TemplateValue}
%token-table
%parse-param {calc::lang::TemplateParse& p}
%lex-param {calc::lang::TemplateParse& p}

%code requires {
#include "template_parse.h"
}

%code {
#include <cstring>

#include "language.h"
#include "scanner_failure.h"
#include "template_program.h"
#include "variables.h"

// The value type is trivially copyable, so the stacks may grow (200 entries
// at first, doubling up to 10000) even though this is compiled as C++.
#define TPLSTYPE_IS_TRIVIAL 1

// The lexer's entry (template_lexer.l).
int tplscanlex(calc::lang::TemplateValue* value, void* scanner);

namespace {

using namespace calc::lang;

int tpllex(TemplateValue* value, TemplateParse& p) {
  if (!p.tokens) return tplscanlex(value, p.scanner);
  const ScannedToken& t = p.tokens[p.nextToken];
  if (t.kind != 0) ++p.nextToken;  // the end of input repeats
  p.scan->tokenStart = t.start;
  p.scan->tokenLength = t.length;
  *value = t.value;
  return t.kind;
}

void tplerror(TemplateParse& p, const char* message) {
  // The current lexeme is the token at which the error was found.
  TemplateProgram& g = *p.program;
  const uint32_t at = g.addText(std::strcmp(message, "memory exhausted") == 0 ? "parser stack overflow" : "parse error");
  g.addText(p.source.substr(std::min(p.scan->tokenStart, p.source.size()), p.scan->tokenLength));
  g.emit(Op::kError, 0, 0, at);
  g.depth = 0;
}

void emit(TemplateParse& p, Op op, int pops, int pushes) { p.program->emit(op, pops, pushes); }

// An instruction that names a text of the template.
void emitText(TemplateParse& p, Op op, int pops, int pushes, TextSlice text) {
  p.program->emit(op, pops, pushes, p.program->addText(p.slice(text)));
}

// A string written to the output: its line ends made CR LF once, here.
void emitWrite(TemplateParse& p, TextSlice text) {
  std::string crlf;
  for (char c : p.slice(text)) {
    if (c == '\n') crlf.push_back('\r');
    crlf.push_back(c);
  }
  p.program->emit(Op::kWrite, 0, 0, p.program->addText(crlf));
}

// A name read as a number: the built-in variable, else the user variable's entry.
void emitVariable(TemplateParse& p, TextSlice name) {
  const std::string_view n = p.slice(name);
  const int builtin = builtinIndex(n);
  if (builtin >= 0)
    p.program->emit(Op::kBuiltin, 0, 1, static_cast<uint32_t>(builtin));
  else
    p.program->emit(Op::kUser, 0, 1, static_cast<uint32_t>(language(*p.ctx).userVariables.slot(n)));
}

}  // namespace
}

%token <number> NUMBER
%token <text> IDENT STRING
%token EXIT POS_OF HEX_OF CHAR_OF COLOR_OF TIME_OF TVAL_OF FONTMATCH_USE
%token MIN MAX INTROUND SIN COS SIGN TRUNC LOWKILL SWITCH KILLTHISLOOP PIXBUF
%token TEXTFIND TEXTFINDBOOL TEXTLOCK STYLELOCK INSERT INSERT_RANDOM LOOPFILE LOOPFILE2
%token SET_FLAG TEXTINDEX STORE GET COLORING_OFF PRINTS PRINTV FINDINDEX BORDERLINE


/* Loosest to tightest; unary minus binds tighter than "^", so -2^2 is 4. */
%left '+' '-'
%left '*' '/'
%right '^'
%precedence NEG

%%

template:
  %empty
| template line
;

line:
  '\n'
| expr '\n'                                   { emit(p, Op::kPrintMs, 1, 0); }
| STRING '\n'                                 { emitWrite(p, $1); }
| IDENT '=' expr '\n'                         {
      p.program->emit(Op::kSetUser, 1, 0, static_cast<uint32_t>(language(*p.ctx).userVariables.slot(p.slice($1))));
    }
| IDENT '[' expr ']' '=' expr '\n'            { emitText(p, Op::kArraySet, 2, 0, $1); }
| INSERT IDENT '\n'                           {
      p.program->emit(Op::kInsert, 0, 0, p.program->addText(p.slice($2)),
                      static_cast<uint32_t>(textVariableIndex(p.slice($2))));
    }
| POS_OF expr '\n'                            { emit(p, Op::kPosOf, 1, 0); }
| HEX_OF expr '\n'                            { emit(p, Op::kHexOf, 1, 0); }
| CHAR_OF expr '\n'                           { emit(p, Op::kCharOf, 1, 0); }
| COLOR_OF expr '\n'                          { emit(p, Op::kColorOf, 1, 0); }
| TIME_OF expr '\n'                           { emit(p, Op::kTimeOf, 1, 0); }
| TVAL_OF expr '\n'                           { emit(p, Op::kPrintMs, 1, 0); }
| PRINTS STRING '\n'                          { emitText(p, Op::kPrints, 0, 0, $2); }
| PRINTV expr '\n'                            { emit(p, Op::kPrintv, 1, 0); }
| COLORING_OFF '(' expr ',' expr ')' '\n'     { emit(p, Op::kColoringOff, 2, 0); }
| BORDERLINE '(' expr ',' expr ')' '\n'       { emit(p, Op::kBorderline, 2, 0); }
| TEXTINDEX STORE '(' expr ')' '\n'           { emit(p, Op::kStore, 1, 0); }
| TEXTINDEX GET '(' expr ')' '\n'             { emit(p, Op::kGet, 1, 0); }
| FONTMATCH_USE STRING '\n'                   { emitText(p, Op::kFontmatch, 0, 0, $2); }
| SET_FLAG STRING '\n'                        { emitText(p, Op::kSetFlag, 0, 0, $2); }
| LOOPFILE STRING expr '\n'                   { emitText(p, Op::kLoopfile, 1, 0, $2); }
| LOOPFILE2 STRING '(' expr ',' expr ')' '\n' { emitText(p, Op::kLoopfile2, 2, 0, $2); }
| KILLTHISLOOP '\n'                           { emit(p, Op::kKillThisLoop, 0, 0); }
| INSERT_RANDOM STRING expr '\n'              { emit(p, Op::kInsertRandom, 1, 0); }
| TEXTLOCK IDENT '\n'                         { emitText(p, Op::kTextlock, 0, 0, $2); }
| STYLELOCK IDENT '\n'                        { emitText(p, Op::kStylelock, 0, 0, $2); }
| TEXTFIND IDENT '\n'                         { emitText(p, Op::kTextfind, 0, 0, $2); }
| '!' TEXTFIND IDENT '\n'                     { emitText(p, Op::kNotTextfind, 0, 0, $3); }
| LOWKILL '(' expr ',' expr ')' '\n'          { emit(p, Op::kLowkill, 2, 0); }
| EXIT '\n'                                   { p.program->emit(Op::kEnd, 0, 0, 0); YYACCEPT; }
  /* A bad line is dropped up to its newline; the next line goes on. */
| error '\n'                                  {
      p.program->emit(Op::kConsole, 0, 0, p.program->addText("\n error \n"));
      yyerrok;
    }
;

expr:
  NUMBER                                      { p.program->emit(Op::kPush, 0, 1, 0, 0, $1); }
| IDENT                                       { emitVariable(p, $1); }
| IDENT '[' expr ']'                          { emitText(p, Op::kArrayGet, 1, 1, $1); }
| '(' expr ')'                                { /* the value is already on the stack */ }
| '-' expr %prec NEG                          { emit(p, Op::kNeg, 1, 1); }
| expr '+' expr                               { emit(p, Op::kAdd, 2, 1); }
| expr '-' expr                               { emit(p, Op::kSub, 2, 1); }
| expr '*' expr                               { emit(p, Op::kMul, 2, 1); }
| expr '/' expr                               { emit(p, Op::kDiv, 2, 1); }
| expr '^' expr                               { emit(p, Op::kPow, 2, 1); }
| SIN '(' expr ')'                            { emit(p, Op::kSin, 1, 1); }
| COS '(' expr ')'                            { emit(p, Op::kCos, 1, 1); }
| TRUNC '(' expr ')'                          { emit(p, Op::kTrunc, 1, 1); }
| SIGN '(' expr ')'                           { emit(p, Op::kSign, 1, 1); }
| INTROUND '(' expr ',' expr ')'              { emit(p, Op::kIntRound, 2, 1); }
| MIN '(' expr ',' expr ')'                   { emit(p, Op::kMin, 2, 1); }
| MAX '(' expr ',' expr ')'                   { emit(p, Op::kMax, 2, 1); }
| SWITCH '(' expr ',' expr ',' expr ')'       { emit(p, Op::kSwitch, 3, 1); }
| PIXBUF '(' expr ',' expr ')'                { emit(p, Op::kPixbuf, 2, 1); }
| FINDINDEX '(' IDENT ',' expr ')'            { emitText(p, Op::kFindIndex, 1, 1, $3); }
| TEXTFINDBOOL IDENT                          { emitText(p, Op::kTextFindBool, 0, 1, $2); }
;

%%

static_assert(calc::lang::kNulToken == TPLUNDEF, "a NUL byte travels as bison's invalid token");

namespace calc::lang {

int parseTemplateTokens(TemplateParse& parse) { return tplparse(parse); }

}  // namespace calc::lang

namespace calc::lang {

bool tokenizeTemplate(std::string_view text, bool sylvexDialect, std::vector<ScannedToken>* tokens) {
  tokens->clear();
  TemplateScan scan;
  void* scanner = newTemplateScanner(&scan);
  if (!scanner) return false;
  std::string buffer(text);
  buffer.append(2, '\0');
  bool scanned = true;
  try {
    startTemplateScan(scanner, buffer.data(), buffer.size(), sylvexDialect);
    for (;;) {
      TemplateValue value{};
      const int kind = tplscanlex(&value, scanner);
      tokens->push_back(
          {kind, value, static_cast<uint32_t>(scan.tokenStart), static_cast<uint32_t>(scan.tokenLength)});
      if (kind == 0) break;
    }
  } catch (const ScannerFailure&) {
    tokens->clear();
    scanned = false;
  }
  deleteTemplateScanner(scanner);
  return scanned;
}

std::vector<TemplateToken> scanTemplateTokens(std::string_view text, bool sylvexDialect) {
  std::vector<TemplateToken> tokens;
  TemplateParse parse{nullptr, text, nullptr, nullptr};
  std::vector<ScannedToken> scanned;
  tokenizeTemplate(text, sylvexDialect, &scanned);
  for (const ScannedToken& s : scanned) {
    if (s.kind == 0) break;
    TemplateToken t;
    if (s.kind < 256 || s.kind == kNulToken) {
      t.kind = std::string(1, static_cast<char>(s.kind == kNulToken ? 0 : s.kind));
    } else {
      // Bison's table names the keywords by their token names ("EXIT", "POS_OF").
      t.kind = yytname[YYTRANSLATE(s.kind)];
      if (s.kind == NUMBER) t.number = s.value.number;
      if (s.kind == IDENT || s.kind == STRING) t.text = std::string(parse.slice(s.value.text));
    }
    tokens.push_back(std::move(t));
  }
  return tokens;
}

}  // namespace calc::lang
