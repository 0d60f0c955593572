/*
 * Program entry that runs phasemix_main and returns its exit status.
 */
#include "smalltools/smalltools.h"

int main(int argc, char **argv)
{
    return phasemix_main(argc, argv);
}
