// The Analyze tools. Each main takes the program's arguments and returns its
// exit status: 0 on success, 1 after any error (its one message on standard
// output, prefixed "vx error: ", after any report of the library).
#pragma once

// phasestamp phasefile AVWfile [slice -mask mask]: one slice of a float
// volume, optionally weighted by a mask volume, into the data area of an
// existing fid-format phase file; its headers stay as they are. Nothing is
// written before every check and read has passed.
int phasestamp_main(int argc, char **argv);
// slicepick AVWfile: dim[3] printed with "%d", no line end.
int slicepick_main(int argc, char **argv);
// volpeak AVWfile: glmax printed with "%d", no line end.
int volpeak_main(int argc, char **argv);
