// Phase-encode tables (petables) and the loop order of a compressed
// acquisition, as the fid tools that resort such data read them.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// Parses a petable: the first line is skipped (at most first_line_max
// characters of it, its newline included when it comes within them), then
// integers follow as "%d" reads them, separated by white space. Reads at
// most want integers into table; returns how many it found (fewer than want
// when the text ends, or holds something else or a number beyond int first).
size_t petable_parse(std::string_view text, size_t want, size_t first_line_max, std::vector<int> &table);

// The step of petable_load that failed.
enum class petable_step { ok, open, read, parse };

// Opens, reads (a text of at most size_max bytes; 0: no limit) and parses
// the petable at path into table, as petable_parse does. On failure err
// holds the system error of the open or read (0 for a short table) and
// found the number of entries parsed.
petable_step petable_load(const std::string &path, size_t want, size_t first_line_max, size_t size_max,
                          std::vector<int> &table, int &err, size_t &found);

// True when the loop order seqcon describes data the resorting tools can
// take: phase encoding compressed (the third letter "c"), and slices
// compressed too when there is more than one (the second letter not "s").
bool seqcon_compressed(std::string_view seqcon, int ns);
