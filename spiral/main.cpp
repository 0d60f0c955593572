/*
 * Program entry point that hands the command line to spirecon_main and returns its status.
 */
#include "spiral/spirecon.h"

int main(int argc, char **argv) { return spirecon_main(argc, argv); }
