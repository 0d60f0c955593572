/*
 * Entry point that passes the whole command line to volpeak_main and returns its status.
 */
#include "analyze/avwtools.h"

int main(int argc, char **argv)
{
    return volpeak_main(argc, argv);
}
