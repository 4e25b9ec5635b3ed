/* The template grammar: a template is a sequence of statement lines, each
   ended by a newline. Everything is carried out while it is parsed: an
   expression's value is computed when its rule is reduced (so operands are
   evaluated left to right) and a statement runs when its newline has been
   read. A statement that stops the template accepts the input at once. */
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
#include <cmath>
#include <cstdio>
#include <cstring>

#include "error_reports.h"
#include "language.h"
#include "numbers.h"
#include "passes.h"
#include "run_context.h"
#include "scanner_failure.h"
#include "tag_emitters.h"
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
  calc::lang::language(*p.ctx).templateLexeme.assign(p.source.substr(std::min(p.scan->tokenStart, p.source.size()), p.scan->tokenLength));
  outError(*p.ctx, std::strcmp(message, "memory exhausted") == 0 ? "parser stack overflow" : "parse error");
}

calc::RunContext& C(TemplateParse& p) { return *p.ctx; }

void writeOut(TemplateParse& p, TextSlice s) { p.ctx->out.write(p.slice(s)); }

}  // namespace
}

%token <number> NUMBER
%token <text> IDENT STRING
%token EXIT POS_OF HEX_OF CHAR_OF COLOR_OF TIME_OF TVAL_OF FONTMATCH_USE
%token MIN MAX INTROUND SIN COS SIGN TRUNC LOWKILL SWITCH KILLTHISLOOP PIXBUF
%token TEXTFIND TEXTFINDBOOL TEXTLOCK STYLELOCK INSERT INSERT_RANDOM LOOPFILE LOOPFILE2
%token SET_FLAG TEXTINDEX STORE GET COLORING_OFF PRINTS PRINTV FINDINDEX BORDERLINE

%nterm <number> expr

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
| expr '\n'                                   { printMilliseconds(C(p), $1); }
| STRING '\n'                                 { writeOut(p, $1); }
| IDENT '=' expr '\n'                         { language(C(p)).userVariables.set(p.slice($1), $3); }
| IDENT '[' expr ']' '=' expr '\n'            { language(C(p)).arrays.set(p.slice($1), toNearestInt($3), $6); }
| INSERT IDENT '\n'                           { printStringVariable(C(p), p.slice($2)); }
| POS_OF expr '\n'                            { printRounded(C(p), $2); }
| HEX_OF expr '\n'                            { printHex(C(p), $2); }
| CHAR_OF expr '\n'                           { printChar(C(p), $2); }
| COLOR_OF expr '\n'                          { printColourHex(C(p), $2); }
| TIME_OF expr '\n'                           { printTimeOf(C(p), $2); }
| TVAL_OF expr '\n'                           { printMilliseconds(C(p), $2); }
| PRINTS STRING '\n'                          { C(p).console.write(p.slice($2)); }
| PRINTV expr '\n'                            { C(p).console.print("%f", $2); }
| COLORING_OFF '(' expr ',' expr ')' '\n'     { emitColourTrack(C(p), $3, $5); }
| BORDERLINE '(' expr ',' expr ')' '\n'       { if (auto& f = language(C(p)).borderPart) f(C(p), $3, $5); }
| TEXTINDEX STORE '(' expr ')' '\n'           { storeText(C(p), $4); }
| TEXTINDEX GET '(' expr ')' '\n'             { printStoredText(C(p), $4); }
| FONTMATCH_USE STRING '\n'                   { setFontSpec(C(p), p.slice($2)); }
| SET_FLAG STRING '\n'                        { setOption(C(p), p.slice($2)); }
| LOOPFILE STRING expr '\n'                   { registerLoopFile(C(p), p.slice($2), $3, 1); }
| LOOPFILE2 STRING '(' expr ',' expr ')' '\n' { registerLoopFile(C(p), p.slice($2), $4, $6); }
| KILLTHISLOOP '\n'                           { killCurrentLoop(C(p)); }
| INSERT_RANDOM STRING expr '\n'              { if (int n = toNearestInt($3); n > 0) language(C(p)).random.skip(static_cast<uint64_t>(n)); }
| TEXTLOCK IDENT '\n'                         { if (!textLock(C(p), p.slice($2))) YYACCEPT; }
| STYLELOCK IDENT '\n'                        { if (!styleLock(C(p), p.slice($2))) YYACCEPT; }
| TEXTFIND IDENT '\n'                         { if (!textFind(C(p), p.slice($2))) YYACCEPT; }
| '!' TEXTFIND IDENT '\n'                     { if (textFind(C(p), p.slice($3))) YYACCEPT; }
| LOWKILL '(' expr ',' expr ')' '\n'          {
      if ($3 < $5) {
        C(p).console.print("lowkill yes %f<%f\n", $3, $5);
        YYACCEPT;
      }
      C(p).console.print("lowkill no %f>=%f\n", $3, $5);
    }
| EXIT '\n'                                   { YYACCEPT; }
  /* A bad line is dropped up to its newline; the next line goes on. */
| error '\n'                                  { C(p).console.write("\n error \n"); yyerrok; }
;

expr:
  NUMBER                                      { $$ = $1; }
| IDENT                                       { $$ = lookupVariable(C(p), p.slice($1)); }
| IDENT '[' expr ']'                          { $$ = language(C(p)).arrays.get(p.slice($1), toNearestInt($3)); }
| '(' expr ')'                                { $$ = $2; }
| '-' expr %prec NEG                          { $$ = -$2; }
| expr '+' expr                               { $$ = $1 + $3; }
| expr '-' expr                               { $$ = $1 - $3; }
| expr '*' expr                               { $$ = $1 * $3; }
| expr '/' expr                               { $$ = $1 / $3; }
| expr '^' expr                               { $$ = std::pow($1, $3); }
| SIN '(' expr ')'                            { $$ = std::sin($3); }
| COS '(' expr ')'                            { $$ = std::cos($3); }
| TRUNC '(' expr ')'                          { $$ = std::floor($3); }
| SIGN '(' expr ')'                           { $$ = $3 / (std::fabs(std::trunc($3)) + 0.0001); }
| INTROUND '(' expr ',' expr ')'              {
      // A divisor that rounds to 0 gives 0 rather than a crash; INT_MIN % -1 would trap too.
      const int a = toNearestInt($3), b = toNearestInt($5);
      $$ = (b == 0 || b == -1) ? 0 : a % b;
    }
| MIN '(' expr ',' expr ')'                   { $$ = $3 < $5 ? $3 : $5; }
| MAX '(' expr ',' expr ')'                   { $$ = $3 > $5 ? $3 : $5; }
| SWITCH '(' expr ',' expr ',' expr ')'       { $$ = $3 < 0.5 ? $5 : $7; }
| PIXBUF '(' expr ',' expr ')'                { $$ = pixelAt(C(p), $3, $5); }
| FINDINDEX '(' IDENT ',' expr ')'            { $$ = language(C(p)).arrays.findIndex(p.slice($3), $5); }
| TEXTFINDBOOL IDENT                          { $$ = textFind(C(p), p.slice($2)) ? 1 : 0; }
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
