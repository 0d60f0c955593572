// echosort <input> [fermi wiener alpha]
#include "echosort/echosort.h"

int main(int argc, char **argv)
{
    return echosort_main(argc, argv);
}
