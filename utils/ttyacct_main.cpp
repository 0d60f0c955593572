/*
 * Program entry point that hands its arguments to ttyacct_main and returns its status.
 */
#include "utils/ttyacct.h"

int main(int argc, char **argv)
{
    return ttyacct_main(argc, argv);
}
