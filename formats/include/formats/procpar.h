// The procpar parameter file, as the tools see it: a name line that begins
// with the parameter's name and a space, a value line (count, then values),
// and further lines copied unchanged.
//
// A key is compared with the start of each line, character by character for
// the key's length (or a shorter given length). A key that ends in a space
// ("nv ") names one parameter; a key without one ("ns") matches every name
// that begins with it, and the last match in the file wins.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The lines of a file, each with its line end exactly as stored (the last
// line may have none).
struct ProcparText {
    std::vector<std::string> lines;
};

ProcparText procpar_parse(std::string_view text);
// Reads a file; -1 with errno set when it cannot be read.
int procpar_read(const std::string &path, ProcparText &out);

inline constexpr size_t PP_WHOLE_KEY = static_cast<size_t>(-1);

bool procpar_key_matches(std::string_view line, std::string_view key, size_t cmp_len = PP_WHOLE_KEY);

// The value line of the last parameter whose name line matches key, or null.
const std::string *procpar_value_line(const ProcparText &pp, std::string_view key,
                                      size_t cmp_len = PP_WHOLE_KEY);

// Value formats. Each returns false and leaves v unchanged when the line
// does not parse, as the tools expect.
bool pp_scan_int(const std::string &line, int &v);           // "1 %d\n"
bool pp_scan_real(const std::string &line, double &v);       // "%d %lf\n"
bool pp_scan_count_int(const std::string &line, int &v);     // "%d %d"
bool pp_scan_count_float(const std::string &line, float &v); // "%d %f"
bool pp_scan_token(const std::string &line, std::string &v);       // "1 %s\n", token as stored
bool pp_scan_count_token(const std::string &line, std::string &v); // "%d %s", token as stored
// "1 %s\n" with the quotes dropped. A string that holds a blank is cut there.
bool pp_scan_string(const std::string &line, std::string &v);

// A token without its quotes: the leading and the trailing double quote,
// where present.
std::string pp_unquote(std::string_view token);

// Lookups: the value of the last matching parameter, parsed with the format
// of the function; false (v unchanged) when missing or unparsable.
bool procpar_get_int(const ProcparText &pp, std::string_view key, int &v, size_t cmp_len = PP_WHOLE_KEY);
bool procpar_get_real(const ProcparText &pp, std::string_view key, double &v, size_t cmp_len = PP_WHOLE_KEY);
bool procpar_get_string(const ProcparText &pp, std::string_view key, std::string &v,
                        size_t cmp_len = PP_WHOLE_KEY);

// The rewrite pass. Keys are tried in their order; on a match the name line
// and the old value line are handed to rewrite, which sets the new ones; the
// line after the value line is then tested only against the later keys, and
// finally written unchanged. Lines no key matched are copied byte for byte.
struct pp_rewrite_key {
    std::string key;
    size_t cmp_len = PP_WHOLE_KEY;
    std::function<void(const std::string &name, const std::string &value, std::string &new_name,
                       std::string &new_value)>
        rewrite;
};

std::string procpar_rewrite(const ProcparText &in, std::span<const pp_rewrite_key> keys);

// Writes text to path (created with mode, or truncated) and flushes it to
// disk; -1 with errno set on failure, the file then removed, and *failed
// (when given) "open" or "write" for the step that failed.
int procpar_write_file(const std::string &path, std::string_view text, mode_t mode = 0644,
                       const char **failed = nullptr);

// Name-line helper: the first character after the n-th space becomes c
// (the line is returned unchanged when it has fewer spaces).
std::string pp_set_char_after_spaces(const std::string &line, int n, char c);
