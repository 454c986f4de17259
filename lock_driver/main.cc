/*
 * Passes the arguments to TarnwickMain, whose result becomes the exit status.
 */
#include "tarnwick.h"

int main(int argc, char** argv) {
  return TarnwickMain(argc, argv);
}
