#include "cli.h"

int main(int argc, char** argv) {
  return lanhaul::lanhaulMain(argc, argv);
}
