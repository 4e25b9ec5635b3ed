/*
 * Answers an information argument first and exits; otherwise lanhaulMain() does everything.
 */
#include "cli.h"
#include "program_info.h"

int main(int argc, char** argv) {
  if (auto status = platform::program::answerInfoArgument(argc, argv, "lanhaul", lanhaul::usageText()))
    return *status;
  return lanhaul::lanhaulMain(argc, argv);
}
