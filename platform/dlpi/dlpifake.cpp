// dlpifake: a fake network driver for trying netprobe without the hardware.
//
// usage: dlpifake DIR [NAME:N|NAME:silent]...
//
// Listens on the sequenced-packet socket DIR/NAME for each driver, prints
// "ready" once all listen, and answers until killed. Run netprobe with
// ZW_DLPI_TESTDIR=DIR to talk to it.
#include "dlpi/provider.h"

#include <unistd.h>

#include <cstdio>
#include <vector>

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: dlpifake DIR [NAME:N|NAME:silent]...\n");
        return 2;
    }
    std::vector<dlpi_fake_driver> drivers;
    for (int i = 2; i < argc; i++) {
        dlpi_fake_driver d;
        if (dlpi_fake_parse(argv[i], &d) < 0) {
            std::fprintf(stderr, "dlpifake: %s: not NAME:N or NAME:silent\n", argv[i]);
            return 2;
        }
        drivers.push_back(d);
    }
    return dlpi_fake_serve(argv[1], drivers, STDOUT_FILENO) < 0 ? 1 : 0;
}
