/*
 * Program entry point that hands its arguments to netprobe_main and returns its status.
 */
#include "utils/netprobe.h"

int main(int argc, char **argv)
{
    return netprobe_main(argc, argv);
}
