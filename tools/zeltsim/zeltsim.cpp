// zeltsim: a simulated host for the front end tevla.
#include "zeltsim/zeltsim.h"

int main(int argc, char **argv)
{
    return zeltsim_main(argc, argv);
}
