// fsegen -o DIR [options]: a compressed fast-spin-echo experiment of a known phantom.
#include "fsegen/fsegen.h"

int main(int argc, char **argv)
{
    return fsegen_main(argc, argv);
}
