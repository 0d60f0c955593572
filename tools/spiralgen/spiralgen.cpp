/*
 * Program entry point; all the work happens in spiralgen_main, whose return value becomes the exit
 * status.
 */
#include "spiralgen/spiralgen.h"

int main(int argc, char **argv) { return spiralgen_main(argc, argv); }
