// The word reader of the front end's text files (environment, group, list
// and button files) and the truth values of those files.
#pragma once

inline constexpr int TEXT_FIELD_MAX = 1023;

// Called with a line, starts on it; called with none, goes on where the
// last call stopped (the line must still be alive). Skips spaces, tabs and
// commas. A token beginning with '#' or '!' ends the line and yields none.
// A token in double quotes runs to the next quote not preceded by a
// backslash (quotes dropped, backslashes kept); any other token ends at a
// space, tab, comma, double quote, newline or the end. An empty token
// yields none. The token lives in a static buffer that the next call
// overwrites; a token longer than TEXT_FIELD_MAX characters is cut.
const char *get_text_field(const char *line);

// Lowers the case of text in place; true only for "on" and "yes".
bool is_true(char *text);
