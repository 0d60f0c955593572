// Three small tools on experiment data:
//  phasemix  multiplies the EPI data of one directory by the phase map of
//            another and time-reverses the odd traces;
//  gradlag   turns a file of two equal acquisitions into their complex-
//            difference magnitude and magnitude difference;
//  pilotfix  rewrites the procpar of a pilot scan as a three-element array
//            of single slices.
// Each main returns the exit status; the arithmetic is callable on its own.
#pragma once

#include "formats/procpar.h"

#include <cstdint>
#include <span>
#include <string>

int phasemix_main(int argc, char **argv);
int gradlag_main(int argc, char **argv);
int pilotfix_main(int argc, char **argv);

// Exit statuses.
inline constexpr int PHASEMIX_FAIL = 1;
inline constexpr int GRADLAG_FAIL = 1;
inline constexpr int PILOTFIX_FAIL = 8;
inline constexpr int SMALLTOOLS_USAGE = 1;

// phasemix: data and map hold ntraces traces of np floats (re, im); every
// point becomes d * m in single precision, and odd traces are then reversed
// point by point (re and im stay paired).
void phasemix_mix(std::span<float> data, std::span<const float> map, int ntraces, int np);

// gradlag: values holds acquisition A in its first half and B in its second.
// For every complex point of A with its pair in B the real value of A
// becomes int(|a - b|) and that of B int(|a| - |b|); imaginary values stay.
// An unpaired value (a half that ends inside a complex pair) is left alone.
// narrow16: results keep their low 16 bits.
void gradlag_compute(std::span<int32_t> values, bool narrow16);

// pilotfix: the rewritten procpar (nv read from the file before).
std::string pilotfix_rewrite(const ProcparText &pp, int nv);
