/*
 * Entry point that passes the whole command line to slicepick_main and returns its status.
 */
#include "analyze/avwtools.h"

int main(int argc, char **argv)
{
    return slicepick_main(argc, argv);
}
