/*
 * Program entry point that hands its arguments to defcheck_main.
 */
#include "frontend/defcheck.h"

int main(int argc, char **argv) { return defcheck_main(argc, argv); }
