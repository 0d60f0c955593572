/*
 * Build A's program: runs slabft_main with the slabft_build_a settings.
 */
#include "slabft/slabft.h"

int main(int argc, char **argv)
{
    return slabft_main(slabft_build_a, argc, argv);
}
