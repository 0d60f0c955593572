/*
 * Program entry point; all the work happens in slabgen_main, whose return value becomes the exit
 * status.
 */
#include "slabgen/slabgen.h"

int main(int argc, char **argv)
{
    return slabgen_main(argc, argv);
}
