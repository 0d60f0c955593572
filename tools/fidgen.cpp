/*
 * Entry point of the fidgen tool; fidgen_main does all the work.
 */
#include "tools/toolmains.h"

int main(int argc, char **argv) { return fidgen_main(argc, argv); }
