/* The karaoke text grammar. Its actions fire once per token, in text order:
   the line model defers each syllable until the text after it arrives. */
%code requires {
#include "karaoke_parse.h"
}

%code {
#include <cstring>

#include "error_reports.h"
#include "karaoke_line.h"
#include "karaoke_text.h"
#include "language.h"
#include "run_context.h"


int karalex(KARASTYPE* yylval, void* scanner);
static void karaerror(calc::lang::KaraokeParse* kp, void* scanner, const char* message);
}

%define api.prefix {kara}
%define api.pure full
%parse-param {calc::lang::KaraokeParse* kp} {void* scanner}
%lex-param {void* scanner}

%union {
  calc::lang::KTag ktag;
  calc::lang::Span span;
}

%token <ktag> KTIME
%token <span> TEXT BLOCK

%%

/* Any sequence of k-tags, text runs and blocks; an empty text is a line too.
   Left recursion keeps the stack flat however many tags a line holds. */
line
  : %empty
  | line item
  ;

item
  : KTIME { calc::kTagStep(*kp->ctx, $1.seconds, $1.offset); }
  | TEXT  { calc::beginSyllableText(*kp->ctx, kp->text($1), $1.offset); }
  | BLOCK { calc::lang::handleOverrideBlock(*kp->ctx, kp->text($1)); }
  ;

%%

static void karaerror(calc::lang::KaraokeParse* kp, void*, const char* message) {
  calc::RunContext& ctx = *kp->ctx;
  calc::lang::language(ctx).karaokeLexeme.assign(kp->text(kp->lexeme));
  // Stack exhaustion is bison's "memory exhausted"; every other error is a syntax error.
  calc::lang::inError(ctx, std::strcmp(message, "memory exhausted") == 0 ? "parser stack overflow" : "parse error");
}
