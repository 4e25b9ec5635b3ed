// The pass runner and template files: a pass's header or syllable template
// runs through the driver's templateRunner, then the loop files it
// registered; template text runs through the template lexer and parser.
//
// Not thread-safe: each call works on one RunContext.
#pragma once

#include <string>
#include <string_view>

namespace calc {
class RunContext;
}

namespace calc::lang {

// The template file of `pass`: its header template "p%dh.txt" or its
// syllable template "p%d.txt".
std::string templateFileName(int pass, bool header);

// Runs the header (header flag set) or syllable template of the current pass, then
// every loop file registered meanwhile, those registered by loop files
// included. Returns the number of loop-file entries gone through.
int runTemplatePass(RunContext& ctx);

// Runs `outer` x `inner` (each rounded with toNearestInt) times after the
// current template, with "loopvar" and "loopvar2" set to the loop counters.
void registerLoopFile(RunContext& ctx, std::string_view name, double outer, double inner);

// The loop file being run starts no further run; outside loop files nothing.
void killCurrentLoop(RunContext& ctx);

// Lexes and parses `text` as a whole template and carries it out. Returns the
// parser's result: 0 accepted or stopped, 1 gave up at a syntax error at the
// end, 2 stack exhaustion, kTemplateOutOfMemory when the lexer cannot get
// memory (reported with outError; nothing of the template runs).
inline constexpr int kTemplateOutOfMemory = 3;
int runTemplateText(RunContext& ctx, std::string_view text);

// sylvex-tpl: whether the header template of `pass` can be opened.
bool templateExists(RunContext& ctx, int pass);

// sylvex-tpl: runs the file `name` of the run's folder, read on its first
// use and kept for the run. A file that cannot be opened runs nothing and is
// tried again next time.
void runCachedTemplate(RunContext& ctx, const std::string& name);

}  // namespace calc::lang
