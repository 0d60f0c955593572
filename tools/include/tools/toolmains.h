// The mains of the small tools, callable in-process by tests.
#pragma once

int fidgen_main(int argc, char **argv);
int fidinfo_main(int argc, char **argv);
