// defcheck: the checker of definition files for their authors.
#pragma once

// Exit statuses of defcheck, one reason each.
enum : int {
    DEFCHECK_OK = 0,        // parsed; warnings may have been printed
    DEFCHECK_BROKEN = 1,    // a row was broken off by a statement without colon
    DEFCHECK_USAGE = 2,     // bad command line
    DEFCHECK_UNREADABLE = 3, // the definition, parameter or list file cannot be read
    DEFCHECK_WRITE = 4       // the dump could not be written
};

int defcheck_main(int argc, char **argv);
