/*
 * Program entry that runs pilotfix_main and returns its exit status.
 */
#include "smalltools/smalltools.h"

int main(int argc, char **argv)
{
    return pilotfix_main(argc, argv);
}
