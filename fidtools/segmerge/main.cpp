/*
 * Program entry point: hands the arguments to segmerge_main and exits with its status.
 */
#include "segmerge/segmerge.h"

int main(int argc, char **argv)
{
    return segmerge_main(argc, argv);
}
