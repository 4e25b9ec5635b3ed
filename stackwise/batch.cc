/*
 * Runs the stacking from command line arguments. wantsBatch picks the mode from the first
 * argument, parseBatchArgs turns the arguments into file names and style names, and runBatch loads
 * the script, switches styles off, stacks and saves. Failures come back as a message with a return
 * of false or 1; nothing is printed here.
 */
#include "batch.h"

#include <glib.h>

#include <algorithm>

namespace stackwise {

bool wantsBatch(const std::vector<std::string>& args) {
  return !args.empty() && args[0] == "--stack";
}

// The result is built in a and moved to *out at the end, so a failed parse leaves *out as it was.
bool parseBatchArgs(const std::vector<std::string>& args, BatchArgs* out, std::string* error) {
  BatchArgs a;
  size_t i = 0;
  std::vector<std::string> files;
  while (i < args.size()) {
    const std::string& w = args[i];
    if (w == "--stack" && i == 0) {
      ++i;
    } else if (w == "--off") {
      if (i + 1 >= args.size()) {
        *error = "--off needs a style name";
        return false;
      }
      // The next word is taken as it stands, even one that starts with --, so it is not checked as
      // an option.
      a.off.push_back(args[i + 1]);
      i += 2;
    } else if (w.starts_with("--") && w.size() > 2) {
      *error = "unknown option " + w;
      return false;
    } else {
      files.push_back(w);
      ++i;
    }
  }
  if (args.empty() || args[0] != "--stack") {
    *error = "the first argument must be --stack";
    return false;
  }
  if (files.size() != 2) {
    *error = files.size() < 2 ? "--stack needs an input and an output script" : "too many file names";
    return false;
  }
  a.in = files[0];
  a.out = files[1];
  *out = std::move(a);
  return true;
}

int runBatch(const BatchArgs& args, platform::text::TextEngine& engine, std::string* message,
             std::vector<std::string>* problems) {
  Session s;
  IoResult r = loadScriptFile(s, args.in, &engine);
  if (r.status != IoStatus::ok) {
    *message = r.message;
    return 1;
  }
  *problems = s.problems;
  // Names must match exactly. Every style with the name is switched off, so duplicates go
  // together, and an unknown name stops the run before the output is saved.
  for (const std::string& name : args.off) {
    bool found = false;
    for (size_t i = 0; i < s.store.styles.size(); ++i) {
      if (s.store.styles[i].name == name) s.stack.styleOn[i] = false, found = true;
    }
    if (!found) {
      *message = "no style named \"" + name + "\" in " + args.in;
      return 1;
    }
  }
  const size_t events = s.store.events.size();
  runStacking(s.store, s.stack, s.outputLines);
  r = saveScriptFile(s, args.out);
  if (r.status != IoStatus::ok) {
    *message = "cannot write " + args.out + ": " + g_strerror(r.errorNumber);
    return 1;
  }
  const size_t offStyles =
      static_cast<size_t>(std::count(s.stack.styleOn.begin(), s.stack.styleOn.end(), false));
  *message = std::to_string(events) + " events, " + std::to_string(s.store.styles.size()) + " styles (" +
             std::to_string(offStyles) + " off), " + std::to_string(s.outputLines.size()) +
             " lines written to " + args.out;
  return 0;
}

}  // namespace stackwise
