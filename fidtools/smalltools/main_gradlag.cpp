/*
 * Program entry that runs gradlag_main and returns its exit status.
 */
#include "smalltools/smalltools.h"

int main(int argc, char **argv)
{
    return gradlag_main(argc, argv);
}
