/*
 * Entry point that passes the whole command line to phasestamp_main and returns its status.
 */
#include "analyze/avwtools.h"

int main(int argc, char **argv)
{
    return phasestamp_main(argc, argv);
}
