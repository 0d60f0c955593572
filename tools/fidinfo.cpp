/*
 * Entry point of the fidinfo tool; fidinfo_main does all the work.
 */
#include "tools/toolmains.h"

int main(int argc, char **argv) { return fidinfo_main(argc, argv); }
