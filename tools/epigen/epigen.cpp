/*
 * Program entry point that hands its arguments to epigen_main.
 */
#include "epigen/epigen.h"

int main(int argc, char **argv)
{
    return epigen_main(argc, argv);
}
