// zeltsim: settings, wire forms and request parsing.
#include "zeltsim/zeltsim.h"

#include "common/numparse.h"
#include "common/report.h"
#include "common/strutil.h"

#include <cctype>
#include <fstream>

namespace {
// Implements the text side of the simulated host: settings lines into zs_settings, word splitting
// with quotes, the host command wire form, escape decoding, parsing the two forms of front-end
// request, and choosing the reply. Both request parsers return a zs_request whose kind stays
// ZS_OTHER unless the input matches exactly, and zs_answer gives no reply to those. The pipe
// parser passes a code-18 argument back to the library-line parser, so macro load and purge
// messages come out the same on both channels.
constexpr char ESC = 27;

// The text between the quote at pos and the next unescaped quote q;
// returns the position after it, or npos.
size_t quoted(const std::string &s, size_t pos, char q, std::string &out, bool unescape_quote)
{
    out.clear();
    size_t i = pos + 1;
    while (i < s.size()) {
        // With unescape_quote, a backslash before the quote character or before another backslash
        // stands for that character. Without it, a backslash is kept and the quote always ends the
        // text.
        if (s[i] == '\\' && i + 1 < s.size() && (s[i + 1] == q || s[i + 1] == '\\') && unescape_quote) {
            out.push_back(s[i + 1]);
            i += 2;
            continue;
        }
        if (s[i] == q)
            return i + 1;
        out.push_back(s[i++]);
    }
    // On an unterminated quote, out still holds the text read up to the end.
    return std::string::npos;
}

} // namespace

// A word is a run of non-blank characters in which quoted parts join the text around them, so a'b
// c'd is the single word "ab cd". A quote left open takes the rest of the line as it stands, and
// "#" starts a comment only at the start of a word.
std::vector<std::string> zs_split_words(const std::string &line)
{
    std::vector<std::string> words;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i])))
            i++;
        if (i >= line.size() || line[i] == '#')
            break;
        std::string w;
        bool any = false;
        while (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i]))) {
            char c = line[i];
            if (c == '"' || c == '\'') {
                std::string part;
                size_t next = quoted(line, i, c, part, c == '"');
                if (next == std::string::npos) {
                    part = line.substr(i + 1);
                    next = line.size();
                }
                w += part;
                i = next;
                any = true;
            } else {
                w.push_back(c);
                i++;
                any = true;
            }
        }
        // This is also set for an empty pair of quotes, so '' yields an empty word.
        if (any)
            words.push_back(w);
    }
    return words;
}

// An empty word list (a blank or comment line) is accepted. A later line overwrites an earlier one
// for the same key, and a known keyword with the wrong word count is reported as unknown.
int zs_setting_line(const std::vector<std::string> &w, zs_settings &s, std::string &err)
{
    if (w.empty())
        return 0;
    if (w[0] == "expdir" && w.size() == 2) {
        s.expdir = w[1];
    } else if (w[0] == "console" && w.size() == 2) {
        s.console = w[1];
    } else if (w[0] == "query" && w.size() == 3) {
        if (w[1] == "*")
            s.query_default = w[2];
        else
            s.queries[w[1]] = w[2];
    } else if (w[0] == "value" && w.size() == 3) {
        if (w[1] == "*")
            s.value_default = w[2];
        else
            s.values[w[1]] = w[2];
    } else {
        err = "unknown setting '" + w[0] + "' (expdir PATH, console N, query EXPR VALUE, value NAME VALUE)";
        return -1;
    }
    return 0;
}

// Lines are counted from 1 for the message. Reading stops at the first bad line, leaving s with
// the earlier lines applied.
int zs_load_settings(const std::string &path, zs_settings &s, std::string &err)
{
    std::ifstream in(path);
    if (!in) {
        err = path + ": cannot open";
        return -1;
    }
    std::string line;
    int n = 0;
    while (std::getline(in, line)) {
        n++;
        std::string e;
        if (zs_setting_line(zs_split_words(line), s, e) < 0) {
            err = strprintf("%s:%d: %s", path.c_str(), n, e.c_str());
            return -1;
        }
    }
    return 0;
}

// Each field is preceded by a blank and a comma, and only double quotes are escaped. {"exec",
// "a\"b"} gives ESC C2 ,"exec" ,"a\"b" followed by a newline.
std::string zs_encode_command(const std::vector<std::string> &fields)
{
    std::string s;
    s.push_back(ESC);
    s.push_back('C');
    s += std::to_string(fields.size());
    for (const auto &f : fields) {
        s += " ,\"";
        for (char c : f) {
            if (c == '"')
                s.push_back('\\');
            s.push_back(c);
        }
        s.push_back('"');
    }
    s.push_back('\n');
    return s;
}

std::string zs_unescape(const std::string &t)
{
    std::string s;
    for (size_t i = 0; i < t.size(); i++) {
        if (t[i] != '\\' || i + 1 >= t.size()) {
            s.push_back(t[i]);
            continue;
        }
        char c = t[++i];
        switch (c) {
        case 'e': s.push_back(ESC); break;
        case 'n': s.push_back('\n'); break;
        case 't': s.push_back('\t'); break;
        case 'r': s.push_back('\r'); break;
        case 'x': {
            int v = 0, k = 0;
            while (k < 2 && i + 1 < t.size() && std::isxdigit(static_cast<unsigned char>(t[i + 1]))) {
                char h = t[++i];
                v = v * 16 + (std::isdigit(static_cast<unsigned char>(h)) ? h - '0' : (std::tolower(h) - 'a' + 10));
                k++;
            }
            s.push_back(static_cast<char>(v));
            break;
        }
        default: s.push_back(c); break;
        }
    }
    return s;
}

// Trailing CR and LF are removed first. A line beginning with macrold(' or purge(' is parsed only
// as that form; any other line must be exactly PROG('SYNCFUNC', code, pid) or end with a quoted
// argument before the final ")".
zs_request zs_parse_lib_line(const std::string &raw)
{
    zs_request r;
    std::string line = raw;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    if (line.rfind("macrold('", 0) == 0) {
        std::string path;
        // Position 8 is the quote that opens macrold('; the name must follow "):$dum " directly
        // after the closing quote.
        size_t next = quoted(line, 8, '\'', path, false);
        if (next != std::string::npos && line.compare(next, 7, "):$dum ") == 0) {
            r.kind = ZS_MACRO_LOAD;
            r.macro_path = path;
            r.macro_name = trim(std::string_view(line).substr(next + 7), blank_and_eol_chars);
        }
        return r;
    }
    if (line.rfind("purge('", 0) == 0) {
        std::string name;
        size_t next = quoted(line, 6, '\'', name, false);
        if (next == std::string::npos)
            return r;
        r.kind = ZS_MACRO_PURGE;
        r.macro_name = name;
        // delete(' may appear anywhere after the purged name.
        size_t d = line.find("delete('", next);
        if (d != std::string::npos) {
            std::string path;
            if (quoted(line, d + 7, '\'', path, false) != std::string::npos) {
                r.purge_delete = true;
                r.macro_path = path;
            }
        }
        return r;
    }
    size_t open = line.find("('SYNCFUNC', ");
    // open 0 means no program name before the parenthesis, which is refused.
    if (open == std::string::npos || open == 0)
        return r;
    r.prog = line.substr(0, open);
    // 13 is the length of "('SYNCFUNC', ".
    size_t p = open + 13;
    size_t c1 = line.find(", ", p);
    if (c1 == std::string::npos)
        return r;
    int code, pid;
    if (!parse_int(line.substr(p, c1 - p).c_str(), code))
        return r;
    p = c1 + 2;
    // The pid ends at the first comma or ")". For example, P('SYNCFUNC', 13, 42,'x==1') gives code
    // 13, pid 42 and arg x==1; a blank between that comma and the quote is refused.
    size_t end = line.find_first_of(",)", p);
    if (end == std::string::npos || !parse_int(line.substr(p, end - p).c_str(), pid))
        return r;
    if (line[end] == ',') {
        if (end + 1 >= line.size() || line[end + 1] != '\'')
            return r;
        std::string arg;
        size_t next = quoted(line, end + 1, '\'', arg, true);
        if (next == std::string::npos || next >= line.size() || line[next] != ')')
            return r;
        r.has_arg = true;
        r.arg = arg;
    } else if (end + 1 != line.size()) {
        return r;
    }
    r.kind = ZS_REQUEST;
    r.code = code;
    r.pid = pid;
    return r;
}

// Fields are the texts between ," and the next double quote, with no escape handling. The leading
// count is not checked, and fields after the fifth are ignored.
zs_request zs_parse_pipe_message(const std::string &msg)
{
    zs_request r;
    std::vector<std::string> fields;
    size_t p = 0;
    while ((p = msg.find(",\"", p)) != std::string::npos) {
        size_t q = p + 2;
        while (q < msg.size() && msg[q] != '"')
            q++;
        fields.push_back(msg.substr(p + 2, q - p - 2));
        p = q;
    }
    if (fields.size() < 4 || fields[1] != "SYNCFUNC")
        return r;
    int code, pid;
    if (!parse_int(fields[2].c_str(), code) || !parse_int(fields[3].c_str(), pid))
        return r;
    r.prog = fields[0];
    r.code = code;
    r.pid = pid;
    if (fields.size() >= 5) {
        r.has_arg = true;
        r.arg = fields[4];
    }
    r.kind = ZS_REQUEST;
    if (code == 18 && r.has_arg) {
        // A macro hand-over on the pipe: the argument is the command line.
        zs_request m = zs_parse_lib_line(r.arg);
        // Other code-18 arguments stay ordinary requests, to which zs_answer gives no reply.
        if (m.kind == ZS_MACRO_LOAD || m.kind == ZS_MACRO_PURGE) {
            m.prog = r.prog;
            m.code = code;
            m.pid = pid;
            m.has_arg = true;
            m.arg = r.arg;
            return m;
        }
    }
    return r;
}

// Only codes 4, 9, 13 and 22 get a reply. Codes 13 and 22 look up the argument exactly, where a
// missing argument looks up the empty string, and fall back to the defaults.
std::string zs_answer(const zs_settings &s, const zs_request &r)
{
    if (r.kind != ZS_REQUEST)
        return "";
    switch (r.code) {
    case 4:
        return s.expdir + "\n";
    case 9:
        return s.console + "\n";
    case 13: {
        auto it = s.queries.find(r.arg);
        return (it != s.queries.end() ? it->second : s.query_default) + "\n";
    }
    case 22: {
        auto it = s.values.find(r.arg);
        return (it != s.values.end() ? it->second : s.value_default) + "\n";
    }
    default:
        return "";
    }
}
