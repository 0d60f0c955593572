/*
 * Splits a line into fields separated by blanks, tabs or commas, one field per call, in the manner
 * of strtok: a call with a line starts over, a call with null goes on from field_pos, and a '#' or
 * '!' ends the line. Each field is returned in one static buffer that the next call overwrites.
 */
#include "frontend/textfield.h"

#include <cctype>
#include <cstring>

namespace {
const char *field_pos = nullptr;  // where the next call goes on
char field_buf[TEXT_FIELD_MAX + 1];

bool is_sep(char c)
{
    return c == ' ' || c == '\t' || c == ',';
}
} // namespace

const char *get_text_field(const char *line)
{
    if (line)
        field_pos = line;
    if (!field_pos)
        return nullptr;
    const char *p = field_pos;
    while (is_sep(*p))
        p++;
    if (*p == '\0' || *p == '#' || *p == '!') {
        // End of line, or a comment: nothing more on this line.
        field_pos = nullptr;
        return nullptr;
    }
    size_t n = 0;
    if (*p == '"') {
        p++;
        // A quote after a backslash does not close the field and is copied with its backslash; a
        // newline just before the end of the text is dropped.
        while (*p && !(*p == '"' && p[-1] != '\\')) {
            if (*p == '\n' && p[1] == '\0')
                break;
            if (n < TEXT_FIELD_MAX)
                field_buf[n++] = *p;
            p++;
        }
        if (*p == '"')
            p++;
    } else {
        while (*p && !is_sep(*p) && *p != '"' && *p != '\n') {
            if (n < TEXT_FIELD_MAX)
                field_buf[n++] = *p;
            p++;
        }
    }
    field_buf[n] = '\0';
    field_pos = p;
    if (n == 0)
        return nullptr;
    return field_buf;
}

bool is_true(char *text)
{
    if (!text)
        return false;
    for (char *p = text; *p; p++)
        *p = static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
    return std::strcmp(text, "on") == 0 || std::strcmp(text, "yes") == 0;
}
