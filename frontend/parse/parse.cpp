// The definition-file parser: logical lines, rows, statements, keywords with
// ids, arguments with quotes, comments and &name parameter references, the
// parameter file, and the write-back of a row in the same language.
#include "frontend/parse.h"

#include "common/strutil.h"
#include "common/numparse.h"

#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>
#include <unordered_map>

// ------------------------------------------------------------ front-end links
namespace {

// The front end's flags and export directory are held by pointer, so each read sees the front
// end's current value without binding again; an unbound pointer reads as 0, or as an empty string
// for the directory.
const int *bound_debug = nullptr;
const int *bound_dialog = nullptr;
const int *bound_preview = nullptr;
const char *bound_expdir = nullptr;
// Callbacks the front end installs: a fallback lookup for &name values, the source of solvent and
// experiment lists, and the current text of an input field for write-back. A null callback means
// there is no such source.
parse_value_source zelt_value_source = nullptr;
parse_list_source list_source = nullptr;
parse_field_text_source field_text_source = nullptr;

} // namespace

// Stores the pointers and not their values, so the pointed-to ints must stay alive for as long as
// parsing reads them.
void parse_bind_flags(const int *debug, const int *is_dialog, const int *do_preview)
{
    bound_debug = debug;
    bound_dialog = is_dialog;
    bound_preview = do_preview;
}
void parse_bind_expdir(const char *expdir) { bound_expdir = expdir; }
void parse_set_zelt_value_source(parse_value_source fn) { zelt_value_source = fn; }
void parse_set_list_source(parse_list_source fn) { list_source = fn; }
void parse_set_field_text_source(parse_field_text_source fn) { field_text_source = fn; }

int parse_debug() { return bound_debug ? *bound_debug : 0; }
int parse_is_dialog() { return bound_dialog ? *bound_dialog : 0; }
int parse_do_preview() { return bound_preview ? *bound_preview : 0; }
const char *parse_expdir() { return bound_expdir ? bound_expdir : ""; }
// Returns 0 and leaves text untouched when no field text source is set; copy_def_row_item then
// writes an input item with nothing after its colon.
int parse_field_text(const ItemNode *item, std::string &text)
{
    return field_text_source ? field_text_source(item, text) : 0;
}

// ------------------------------------------------------------ keyword table
namespace {

// code becomes ItemNode::type; one is passed to ArgCursor::next for single-argument keywords,
// where 1 ends the argument at the first blank outside quotes; list sends the statement to
// set_item_multi_attribute, which always reads with one set.
struct Keyword {
    const char *name;
    int code;
    int one;       // word mark of the table
    bool list;     // list statement
};

// Keywords of 3 to 7 characters.
const Keyword token1[] = {
    {"label", DEF_LABEL, 0, false},   {"input", DEF_INPUT, 0, false},   {"menu", DEF_MENU, 1, true},
    {"choice", DEF_CHOICE, 1, true},  {"output", DEF_OUTPUT, 0, false}, {"help", DEF_HELP, 0, false},
    {"remark", DEF_HELP, 0, false},   {"show", DEF_SHOW, 0, false},     {"rows", DEF_ROWS, 1, false},
    {"cols", DEF_COLS, 1, false},     {"max", DEF_MAX, 1, false},       {"min", DEF_MIN, 1, false},
    {"text", DEF_TEXT, 0, false},     {"button", DEF_BUTTON, 0, false}, {"exec", DEF_EXEC, 0, false},
    {"value", DEF_VALUE, 1, true},    {"parfile", DEF_PARFILE, 0, false},
};
// Keywords of 8 or more characters. "abbreviate_menu" is a list keyword
// although its word mark is not set.
const Keyword token2[] = {
    {"choice_value", DEF_CHOICE_VALUE, 1, true},
    {"rtoutput", DEF_RTOUTPUT, 0, false},
    {"menu_value", DEF_MENU_VALUE, 1, true},
    {"check_button", DEF_CHECK_BUTTON, 0, false},
    {"abbreviate_menu", DEF_ABMENU, 0, true},
    {"check_set_rtoutput", DEF_CHECK_SET_RTOUTPUT, 0, false},
    {"check_unset_rtoutput", DEF_CHECK_UNSET_RTOUTPUT, 0, false},
    {"check_set_exec", DEF_CHECK_SET_EXEC, 0, false},
    {"check_unset_exec", DEF_CHECK_UNSET_EXEC, 0, false},
    {"check_set_value", DEF_CHECK_SET_VALUE, 0, false},
    {"check_unset_value", DEF_CHECK_UNSET_VALUE, 0, false},
    {"choice_exec", DEF_CHOICE_EXEC, 1, true},
};
// Adding or removing a table entry breaks the build here until the count is changed too.
static_assert(sizeof token1 / sizeof token1[0] == 17);
static_assert(sizeof token2 / sizeof token2[0] == 12);

// The word's length picks the table, so a word is compared only with entries of its length class:
// "menu" (4) searches token1, "menu_value" (10) searches token2. Matching is exact and
// case-sensitive, and words under 3 characters never match.
const Keyword *find_keyword(const char *word)
{
    size_t len = std::strlen(word);
    if (len < 3)
        return nullptr;
    if (len <= 7) {
        for (const Keyword &k : token1)
            if (std::strcmp(k.name, word) == 0)
                return &k;
    } else {
        for (const Keyword &k : token2)
            if (std::strcmp(k.name, word) == 0)
                return &k;
    }
    return nullptr;
}

} // namespace

// 0 stands for both a null word and an unknown one.
int get_token_type(const char *word)
{
    const Keyword *k = word ? find_keyword(word) : nullptr;
    return k ? k->code : 0;
}

int get_token_one(const char *word)
{
    const Keyword *k = word ? find_keyword(word) : nullptr;
    return k ? k->one : 0;
}

// Reverse lookup in which the first match wins; "help" comes before "remark" and both map to
// DEF_HELP, so a remark statement is written back as "help".
const char *get_name_by_type(int code)
{
    for (const Keyword &k : token1)
        if (k.code == code)
            return k.name;
    for (const Keyword &k : token2)
        if (k.code == code)
            return k.name;
    return nullptr;
}

// ------------------------------------------------------------ parser state
RowNode *exit_row = nullptr;
// A DefNode without an entry number gets ++def_entry_count, so the first such parse gets 101.
int def_entry_count = 100;

namespace {

// The text being parsed is global: parse_def_text sets it and parse_loaded clears it at the end,
// so only one parse can run at a time.
const char *src = nullptr;   // the definition text
size_t src_len = 0;
size_t src_pos = 0;
int line_no = 0;             // physical lines read so far
int logical_line_no = 0;     // first physical line of the current logical line

// inputData holds the current logical line and tmpData each continuation piece before it is
// appended; dataPtr is where parse_def_input resumes in inputData and is null after the last line;
// nameData collects a row name.
char inputData[DEF_LINE_MAX + 1];
char tmpData[DEF_CONT_MAX + 1];
char *dataPtr = nullptr;
char nameData[DEF_ROWNAME_MAX + 1];

// Records how parse_def_input last stopped: at a "}", at a statement without a colon, or at the
// end of the text; parse_loaded picks its next step from it.
enum RowEnd { END_BRACE, END_BROKEN, END_FILE };
RowEnd row_end = END_FILE;
bool cr_noted = false; // the carriage-return warning is given once per file

std::vector<parse_problem> problems;

void note_problem(int kind, int line, std::string text)
{
    // A pathological file could report on every line; the first thousand
    // tell the author enough.
    if (problems.size() < 1000)
        problems.push_back(parse_problem{kind, line, std::move(text)});
}

// Reads the next physical line into buf (cut at cap - 1 characters).
// Returns false at the end of the text. *cont tells whether the line ends in
// an unescaped backslash before its newline; *cut whether it was cut.
bool read_physical(char *buf, size_t cap, bool *cont, bool *cut)
{
    // Returns false only when all text is consumed; a trailing newline does not produce an extra
    // empty line, since src_pos then equals src_len.
    if (src_pos >= src_len)
        return false;
    const char *start = src + src_pos;
    size_t rest = src_len - src_pos;
    const void *nl = std::memchr(start, '\n', rest);
    // len includes the newline when there is one; a last line without a newline takes the rest of
    // the text.
    size_t len = nl ? static_cast<size_t>(static_cast<const char *>(nl) - start) + 1 : rest;
    src_pos += len;
    line_no++;

    // The text of the line without its end; a carriage return before the
    // newline (a file written on another system) belongs to the line end.
    size_t body = nl ? len - 1 : len;
    if (nl && body > 0 && start[body - 1] == '\r') {
        body--;
        if (!cr_noted) {
            cr_noted = true;
            note_problem(DEFP_CR, line_no, "lines end in a carriage return and a newline; read as line ends");
        }
    }
    *cont = false;
    if (nl) {
        // Counts the run of backslashes before the line end; only an odd count means the last one
        // is unescaped, so a line ending in two backslashes is not continued and one ending in
        // three is.
        size_t bs = 0;
        while (bs < body && start[body - 1 - bs] == '\\')
            bs++;
        *cont = (bs % 2) == 1;
    }
    // A continued line drops its last backslash and the line end.
    size_t text = *cont ? body - 1 : body;
    // At most cap - 1 bytes are kept, leaving room for the terminator; the newline is added only
    // when it fits, so a cut line carries none.
    size_t keep = text < cap - 1 ? text : cap - 1;
    *cut = keep < text;
    std::memcpy(buf, start, keep);
    // A continued line gets no newline, so the next piece is joined onto it directly.
    if (nl && !*cont && keep < cap - 1)
        buf[keep++] = '\n';
    buf[keep] = '\0';
    return true;
}

// Copies into memory from mem_allocate, so the copy is not tied to the line buffers that the next
// line overwrites; a null string gives null.
char *pool_strdup(const char *s)
{
    if (!s)
        return nullptr;
    size_t n = std::strlen(s);
    auto *d = static_cast<char *>(mem_allocate(0, n + 1));
    std::memcpy(d, s, n + 1);
    return d;
}

} // namespace

// The list is cleared at the start of each parse, so the caller must read it before parsing again.
const std::vector<parse_problem> &parse_problems() { return problems; }

// ------------------------------------------------------------ logical lines
char *get_new_line()
{
    // Loops only to skip comment lines; blank lines are returned as they are, pointing at "\n" or
    // "\0", and left to the callers.
    for (;;) {
        bool cont = false, cut = false;
        if (!read_physical(inputData, sizeof inputData, &cont, &cut))
            return nullptr;
        logical_line_no = line_no;
        if (cut)
            note_problem(DEFP_CUT, line_no, "line longer than 1023 characters cut");
        char *p = skip_blanks(inputData);
        // A comment line that ends in a backslash still ends there, and the next physical line is
        // read as a line of its own.
        if (*p == '#' || *p == '!')
            continue; // comments are never continued
        // Continuation pieces go through tmpData and are appended, so logical_line_no stays at the
        // first physical line while line_no advances.
        while (cont) {
            bool ccut = false;
            if (!read_physical(tmpData, sizeof tmpData, &cont, &ccut))
                break;
            if (ccut)
                note_problem(DEFP_CUT, line_no, "continuation line longer than 511 characters cut");
            size_t have = std::strlen(inputData);
            size_t add = std::strlen(tmpData);
            // Once the joined line is full, later continuation pieces are still read but add
            // nothing, so they do not leak into the next logical line.
            if (have + add > static_cast<size_t>(DEF_LINE_MAX)) {
                note_problem(DEFP_CUT, line_no, "line longer than 1023 characters cut");
                add = static_cast<size_t>(DEF_LINE_MAX) - have;
            }
            std::memcpy(inputData + have, tmpData, add);
            inputData[have + add] = '\0';
        }
        if (parse_debug() >= 3)
            std::fprintf(stderr, " %s\n", p);
        // The pointer goes past the leading blanks into inputData and stays valid until the next
        // call overwrites the buffer.
        return p;
    }
}

// ------------------------------------------------------------ keyword and id
const char *get_token_and_id(const char *text, char *keyword, int *id, int comma_ends)
{
    *id = -1;
    // Reads the keyword up to ':' or ',' and drops every blank and tab, so "check _button" reads
    // as "check_button"; text in parentheses becomes the id. Example: "menu(2): a b" gives keyword
    // "menu", id 2 and a pointer at " a b". Null comes back when the line ends first, the keyword
    // goes past DEF_KEYWORD_MAX, or a comma comes while comma_ends is set.
    keyword[0] = '\0';
    if (!text)
        return nullptr;
    char idtext[32];
    size_t n = 0, idn = 0;
    bool in_id = false, saw_id = false;
    const char *p = skip_blanks(text);
    for (;; p++) {
        char c = *p;
        if (c == '\0' || c == '\n')
            return nullptr;
        if (c == ' ' || c == '\t')
            continue;
        if (in_id) {
            if (c == ')')
                in_id = false;
            else if (idn < sizeof idtext - 1)
                idtext[idn++] = c;
            continue;
        }
        if (c == '(') {
            in_id = true;
            saw_id = true;
            idn = 0;
            continue;
        }
        // A stray ")" outside an id is dropped like a blank.
        if (c == ')')
            continue;
        if (c == ':')
            break;
        if (c == ',') {
            if (comma_ends)
                return nullptr;
            break;
        }
        if (n >= static_cast<size_t>(DEF_KEYWORD_MAX))
            return nullptr;
        keyword[n++] = c;
    }
    keyword[n] = '\0';
    idtext[idn] = '\0';
    if (parse_debug() >= 2) {
        std::fprintf(stderr, " get token: %s ", keyword);
        if (saw_id)
            std::fprintf(stderr, "  id data: '%s'\n", idtext);
    }
    // "()" with nothing inside leaves the id at -1, the same as having no parentheses.
    if (saw_id && idn > 0) {
        // The leading sign and digits, the rest ignored; out of range clamps.
        *id = leading_int_clamped(idtext);
    }
    return p + 1;
}

// ------------------------------------------------------------ parameter file
namespace {

// par_index holds views into par_text, so the two change only together: close_par_file clears
// both, and open_par_file indexes only after the text is read.
bool par_open = false;
std::string parFile;
std::string par_text;
// First word of each line -> offset behind the first line that has it.
std::unordered_map<std::string_view, size_t> par_index;
// Buffer behind the pointer get_par_value returns; the next lookup overwrites it.
std::string par_value;

// Calls f(name, offset of the next line) for the first word of every line
// of a parameter file, until f returns true.
template <class F> bool scan_line_names(std::string_view text, F f)
{
    // Each line's word is its first run of non-space characters, so "sw 1 5000" gives "sw"; lines
    // with no word are skipped.
    size_t pos = 0, len = text.size();
    while (pos < len) {
        size_t nl = text.find('\n', pos);
        size_t end = nl == std::string_view::npos ? len : nl;
        size_t next = nl == std::string_view::npos ? len : nl + 1;
        size_t w = pos;
        while (w < end && is_c_space(text[w]))
            w++;
        size_t we = w;
        while (we < end && !is_c_space(text[we]))
            we++;
        if (we > w && f(text.substr(w, we - w), next))
            return true;
        pos = next;
    }
    return false;
}

void index_par_text()
{
    par_index.clear();
    // emplace keeps the first line for a name and ignores later duplicates, which matches
    // par_lookup_in_text stopping at its first match.
    scan_line_names(par_text, [](std::string_view name, size_t next) {
        par_index.emplace(name, next);
        return false;
    });
}

// The next whitespace-separated word from pos (across lines), as scanf's %s.
bool next_word(std::string_view text, size_t &pos, std::string_view &word)
{
    size_t len = text.size();
    while (pos < len && is_c_space(text[pos]))
        pos++;
    if (pos >= len)
        return false;
    size_t s = pos;
    while (pos < len && !is_c_space(text[pos]))
        pos++;
    word = text.substr(s, pos - s);
    return true;
}

// Reads to the end, retrying reads interrupted by a signal. out is cleared only after the open
// succeeds, so a failed open leaves it as it was; after a read error it keeps the data read so
// far.
bool read_whole_file(const char *path, std::string &out)
{
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    out.clear();
    char buf[65536];
    for (;;) {
        ssize_t r = ::read(fd, buf, sizeof buf);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0) {
            ::close(fd);
            return false;
        }
        if (r == 0)
            break;
        out.append(buf, static_cast<size_t>(r));
    }
    ::close(fd);
    return true;
}

} // namespace

// Accepts only an existing regular file that access() reports as readable; a directory fails here,
// so find_par_file moves on to its next candidate.
int check_par_file(const char *path)
{
    struct stat st;
    if (!path || !*path || ::stat(path, &st) != 0 || !S_ISREG(st.st_mode))
        return 0;
    return ::access(path, R_OK) == 0 ? 1 : 0;
}

void close_par_file()
{
    par_open = false;
    parFile.clear();
    par_text.clear();
    par_index.clear();
}

// Candidates are tried in order, the first readable one winning: for "exp1" these are "exp1",
// "exp1/procpar", "exp1.par/procpar" and "exp1.fid/procpar".
std::string find_par_file(const char *name)
{
    if (!name || !*name)
        return std::string();
    std::string n = name;
    const std::string candidates[] = {n, n + "/procpar", n + ".par/procpar", n + ".fid/procpar"};
    for (const std::string &c : candidates)
        if (check_par_file(c.c_str()))
            return c;
    return std::string();
}

// The previous file is always closed first, so after a failed open no parameter file is open and
// lookups go to the fallback source.
int open_par_file(const char *name)
{
    close_par_file();
    std::string path = find_par_file(name);
    if (path.empty() || !read_whole_file(path.c_str(), par_text))
        return 0;
    parFile = path;
    par_open = true;
    index_par_text();
    return 1;
}

namespace {

// From pos (behind the parameter's name line): the count and the first
// value, as two whitespace-separated words.
bool par_first_value(std::string_view text, size_t pos, std::string &out)
{
    // Behind the name line, the first word is taken as the count and the second as the value,
    // across line breaks. Example: "2 \"abc def\"" gives abc, and "1 7.5" gives 7.5; a longer
    // value keeps its first 1023 characters.
    std::string_view count, first;
    if (!next_word(text, pos, count) || !next_word(text, pos, first))
        return false;
    if (first.size() >= 2 && first.front() == '"' && first.back() == '"') {
        first = first.substr(1, first.size() - 2);
    } else if (!first.empty() && first.front() == '"') {
        // A string that holds blanks: its first word, without the opening
        // quote of the string.
        first = first.substr(1);
    }
    if (first.size() > 1023)
        first = first.substr(0, 1023);
    out.assign(first);
    return true;
}

} // namespace

// Searches the given text without the index, for text not opened as the parameter file; false when
// the name is absent or has fewer than two words after it.
bool par_lookup_in_text(std::string_view text, std::string_view name, std::string &value)
{
    bool found = false;
    scan_line_names(text, [&](std::string_view n, size_t next) {
        if (n != name)
            return false;
        found = par_first_value(text, next, value);
        return true;
    });
    return found;
}

// The open parameter file is tried first, then the fallback source. The result lives in par_value
// and the next call overwrites it; ArgCursor::next copies each value out before it looks up
// another name.
const char *get_par_value(const char *name)
{
    if (!name)
        return nullptr;
    if (par_open) {
        auto it = par_index.find(std::string_view(name));
        if (it != par_index.end() && par_first_value(par_text, it->second, par_value))
            return par_value.c_str();
    }
    const char *v = zelt_value_source ? zelt_value_source(name) : nullptr;
    if (!v)
        return nullptr;
    par_value.assign(v);
    return par_value.c_str();
}

// ------------------------------------------------------------ arguments
char *ArgCursor::next(int one)
{
    // Returns the next argument in buf and moves pos. With one set, an argument ends at a blank or
    // comma outside quotes, or at a closing quote; without it, blanks and commas are kept and
    // quotes dropped, so the rest of the line becomes one argument. Null means end of line with
    // nothing taken.
    if (!pos)
        return nullptr;
    const char *p = pos;
    // Leading blanks and commas are skipped, so with one set "a,,b" gives "a" and then "b".
    if (*p == ' ' || *p == '\t' || *p == ',')
        while (*p == ' ' || *p == '\t' || *p == ',')
            p++;

    size_t n = 0;          // characters kept in buf
    bool cut = false;
    // last also tracks characters dropped past the limit, so the backslash-quote test still sees
    // them.
    char last = '\0';      // last character copied (also when beyond the limit)
    int quotes = 0;
    bool copied_any = false;
    auto put = [&](char c) {
        if (n < static_cast<size_t>(DEF_ARG_MAX))
            buf[n++] = c;
        else
            cut = true;
        last = c;
        copied_any = true;
    };
    for (;;) {
        char c = *p;
        if (c == '\0' || c == '\n')
            break;
        if (c == '"') {
            // A quote right after a backslash is kept as a literal quote and the backslash stays
            // too: a\"b gives a\"b.
            if (copied_any && last == '\\') {
                put(c);
                p++;
                continue;
            }
            quotes++;
            p++;
            // With one set the closing quote ends the argument: "a b"c gives "a b", and "c" on the
            // next call.
            if (quotes == 2) {
                if (one)
                    break;
                quotes = 0;
            }
            continue;
        }
        if (c == ' ' || c == '\t' || c == ',') {
            p++;
            // Inside an open quote, blanks and commas are kept even when one is set.
            if (quotes == 1 || !one) {
                put(c);
                continue;
            }
            break;
        }
        // A comment mark outside quotes moves pos to the terminator, so any further call returns
        // null.
        if ((c == '!' || c == '#') && quotes == 0) {
            p += std::strlen(p); // comment: the line ends here
            break;
        }
        // "&name" is replaced by that parameter's value with leading blanks skipped; the name ends
        // at any character in the set, so "&sw," gives the value of sw followed by a comma. The
        // value goes through put, so it counts toward the limit and is not scanned again for
        // quotes or comments. An unknown name adds nothing.
        if (c == '&') {
            const char *q = p + 1;
            char pname[DEF_PARNAME_MAX + 1];
            size_t pn = 0;
            while (*q && std::strchr(" \t\n\"#'+,/:", *q) == nullptr) {
                if (pn < static_cast<size_t>(DEF_PARNAME_MAX))
                    pname[pn++] = *q;
                q++;
            }
            pname[pn] = '\0';
            // An "&" followed directly by an ending character is kept as it is.
            if (q == p + 1) {
                put('&');
                p++;
                continue;
            }
            const char *v = get_par_value(pname);
            if (v) {
                v = skip_blanks(v);
                for (; *v; v++)
                    put(*v);
            }
            p = q;
            continue;
        }
        put(c);
        p++;
    }
    pos = p;
    buf[n] = '\0';
    if (cut)
        note_problem(DEFP_CUT, logical_line_no, "argument longer than 255 characters cut");
    // "" returns an empty string rather than null, so an empty quoted argument is told apart from
    // the end of the line.
    if (!copied_any && quotes == 0)
        return nullptr;
    // Only unquoted or closed-and-reset text is trimmed; with one set a quoted argument ends with
    // quotes at 2, so "a " keeps its blank.
    if (quotes == 0)
        while (n > 0 && (buf[n - 1] == ' ' || buf[n - 1] == '\t'))
            buf[--n] = '\0';
    return buf;
}

// ------------------------------------------------------------ records
RowNode *new_row_node()
{
    auto *r = pool_record<RowNode>();
    // shown is set to 1 on every new row and item.
    r->shown = 1;
    return r;
}

ItemNode *new_item_node()
{
    auto *i = pool_record<ItemNode>();
    // -99 stays until append_item stores the parsed id, which is -1 when there is none.
    i->id = -99;
    i->shown = 1;
    return i;
}

// Appends at the tail by walking the list, so items keep their file order, and each append takes
// time linear in the row's item count.
ItemNode *append_item(RowNode *row, int code, int id)
{
    ItemNode *item = new_item_node();
    item->type = code;
    item->id = id;
    item->row = row;
    ItemNode **tail = &row->first_item;
    while (*tail)
        tail = &(*tail)->next;
    *tail = item;
    return item;
}

// Stores only the first argument, with the item type choosing the record: a ValueNode, an
// InputData (1 row, 6 columns), a TextData or a CheckData. Example: "label: a b" with one 0 stores
// "a b", and "rows: 3 4" with one 1 stores "3". A missing argument stores null text, and an
// unknown type gets no data.
ItemNode *set_item_one_attribute(ItemNode *item, const char *text, int one)
{
    ArgCursor args(text);
    const char *copy = pool_strdup(args.next(one));
    switch (item->type) {
    case DEF_LABEL: case DEF_OUTPUT: case DEF_HELP: case DEF_RTOUTPUT: case DEF_SHOW:
    case DEF_ROWS: case DEF_COLS: case DEF_MAX: case DEF_MIN: case DEF_EXEC:
    case DEF_CHECK_SET_RTOUTPUT: case DEF_CHECK_UNSET_RTOUTPUT: case DEF_CHECK_SET_EXEC:
    case DEF_CHECK_UNSET_EXEC: case DEF_CHECK_SET_VALUE: case DEF_CHECK_UNSET_VALUE: {
        // A single ValueNode, which item_values and the default write-back case read.
        auto *v = pool_record<ValueNode>();
        v->mark = SUB_PLAIN;
        v->text = copy;
        item->data = v;
        break;
    }
    case DEF_INPUT: {
        auto *d = pool_record<InputData>();
        d->text = copy;
        d->rows = 1;
        d->cols = 6;
        item->data = d;
        break;
    }
    case DEF_TEXT: case DEF_BUTTON: case DEF_PARFILE: {
        auto *d = pool_record<TextData>();
        d->text = copy;
        item->data = d;
        break;
    }
    case DEF_CHECK_BUTTON: {
        auto *d = pool_record<CheckData>();
        d->label = copy;
        item->data = d;
        break;
    }
    default:
        if (parse_debug() >= 1)
            std::fprintf(stderr, " Parse(1): unknown type => %d ...\n", item->type);
        break;
    }
    return item;
}

namespace {

// Choice codes keep a ChoiceHead in item->data; value-list codes keep a ValueNode chain there
// directly.
bool is_choice_code(int code) { return code == DEF_MENU || code == DEF_CHOICE || code == DEF_ABMENU; }
bool is_value_list_code(int code)
{
    return code == DEF_CHOICE_VALUE || code == DEF_MENU_VALUE || code == DEF_VALUE || code == DEF_CHOICE_EXEC;
}

// head decides the kind of list; c_last and v_last hold the tails so that each append needs no
// walk.
struct ListAppend {
    ItemNode *item;
    ChoiceHead *head;       // choice lists
    ChoiceNode *c_last;
    ValueNode *v_last;      // value lists
};

void append_node(ListAppend &la, const char *text, int mark)
{
    if (la.head) {
        auto *c = pool_record<ChoiceNode>();
        c->number = 1;
        c->mark = mark;
        c->label = text;
        c->head = la.head;
        if (la.c_last)
            la.c_last->next = c;
        else
            la.head->first = c;
        la.c_last = c;
    } else {
        auto *v = pool_record<ValueNode>();
        v->mark = mark;
        v->text = text;
        if (la.v_last)
            la.v_last->next = v;
        else
            la.item->data = v;
        la.v_last = v;
    }
}

// ctx holds the ListAppend and a flag: nonzero takes the macro, zero the label. The pointer is
// stored without a copy, so it must stay valid as long as the item.
void take_list_entry(void *ctx, const char *label, const char *macro)
{
    auto *pair = static_cast<std::pair<ListAppend *, int> *>(ctx);
    append_node(*pair->first, pair->second ? macro : label, SUB_PLAIN);
}

} // namespace

// Statements with the same keyword and id extend one item: "menu(1): a" followed by "menu(1): b"
// gives one item with a and b. Returns the item only when it was created here; returns null when
// it was extended or when there is no argument, so an empty "menu:" creates nothing.
ItemNode *set_item_multi_attribute(RowNode *row, int code, int id, const char *text)
{
    ArgCursor args(text);
    const char *arg = args.next(1);
    if (!arg)
        return nullptr;
    if (!is_choice_code(code) && !is_value_list_code(code)) {
        if (parse_debug() >= 1)
            std::fprintf(stderr, " parse(2): unknown type => %d ...\n", code);
        return nullptr;
    }
    ItemNode *found = nullptr;
    for (ItemNode *it = row->first_item; it; it = it->next)
        if (it->type == code && it->id == id) {
            found = it;
            break;
        }
    ItemNode *created = nullptr;
    if (!found)
        found = created = append_item(row, code, id);

    ListAppend la{found, nullptr, nullptr, nullptr};
    if (is_choice_code(code)) {
        if (!found->data)
            found->data = pool_record<ChoiceHead>();
        la.head = static_cast<ChoiceHead *>(found->data);
        // A selection of 0 is raised to 1 when the list is first reached.
        if (la.head->selected == 0)
            la.head->selected = 1;
        for (ChoiceNode *c = la.head->first; c; c = c->next)
            la.c_last = c;
    } else {
        for (ValueNode *v = static_cast<ValueNode *>(found->data); v; v = v->next)
            la.v_last = v;
    }

    // Arguments are read with quotes already removed, so a quoted "SUBEXP" also becomes a
    // placeholder. The list words draw their entries from list_source and are ignored when no
    // source is set; "EXPMACRO" asks for PARSE_EXP_LIST with the macro flag set.
    for (; arg; arg = args.next(1)) {
        if (std::strcmp(arg, "SUBEXP") == 0) {
            append_node(la, nullptr, SUB_PLACEHOLDER);
            row->has_subexp = 1;
            found->has_subexp = 1;
            if (la.head)
                la.head->has_subexp = 1;
        } else if (std::strcmp(arg, "SOLVENTLIST") == 0 || std::strcmp(arg, "SOLVENTMACRO") == 0 ||
                   std::strcmp(arg, "EXPLIST") == 0 || std::strcmp(arg, "EXPMACRO") == 0) {
            if (list_source) {
                int which = arg[0] == 'S' ? PARSE_SOLVENT_LIST : PARSE_EXP_LIST;
                int macro = std::strstr(arg, "MACRO") != nullptr;
                std::pair<ListAppend *, int> ctx{&la, macro};
                list_source(which, take_list_entry, &ctx);
            }
        } else {
            append_node(la, pool_strdup(arg), SUB_PLAIN);
        }
    }
    return created;
}

// ------------------------------------------------------------ row body
RowNode *parse_def_input()
{
    // Takes one statement per logical line, starting at dataPtr. Text after a statement's
    // arguments on that line is read as argument text or dropped, never as a second statement.
    RowNode *row = new_row_node();
    int dbg = parse_debug();
    for (;;) {
        if (!dataPtr) {
            row_end = END_FILE;
            return row;
        }
        char *p = skip_blanks(dataPtr);
        if (*p == '\0' || *p == '\n' || *p == '#' || *p == '!') {
            dataPtr = get_new_line();
            continue;
        }
        // A "}" closes the row only at the start of a line; in "label: x }" it is part of the
        // label's argument.
        if (*p == '}') {
            dataPtr = p;
            row_end = END_BRACE;
            return row;
        }
        char keyword[DEF_KEYWORD_MAX + 1];
        int id = -1;
        // With comma_ends set, a comma before any colon makes the statement fail.
        const char *rest = get_token_and_id(p, keyword, &id, 1);
        if (!rest) {
            if (dbg >= 2)
                std::fprintf(stderr, " item resource is NULL ...\n");
            std::string what = p;
            while (!what.empty() && (what.back() == '\n' || what.back() == ' ' || what.back() == '\t'))
                what.pop_back();
            note_problem(DEFP_BROKEN, logical_line_no, "statement without colon ends the row: " + what);
            // dataPtr is left on the bad statement so that parse_loaded can search it for the next
            // "{".
            dataPtr = p;
            row_end = END_BROKEN;
            return row;
        }
        if (dbg >= 2) {
            std::fprintf(stderr, "  get_token_and_id:  ok\n");
            std::fprintf(stderr, "%s(%d)  %s", keyword, id, rest);
        }
        const Keyword *k = find_keyword(keyword);
        int code = k ? k->code : 0;
        if (dbg >= 2)
            std::fprintf(stderr, " type: %d \n", code);
        // An unknown keyword is noted and its line skipped; the row goes on.
        if (!k) {
            if (dbg >= 1)
                std::fprintf(stderr, " parser: unknown type '%s' \n", keyword);
            note_problem(DEFP_UNKNOWN, logical_line_no, std::string("unknown keyword '") + keyword + "'");
        } else {
            ItemNode *item = nullptr;
            if (k->list) {
                item = set_item_multi_attribute(row, code, id, rest);
            } else {
                item = append_item(row, code, id);
                set_item_one_attribute(item, rest, k->one);
            }
            // The file is opened at once, so & references in later statements and rows use it
            // while earlier lines used whatever was open.
            if (code == DEF_PARFILE && item) {
                close_par_file();
                const TextData *td = item_textdata(item);
                if (td && td->text && !open_par_file(td->text))
                    note_problem(DEFP_NO_PARFILE, logical_line_no,
                                 std::string("no readable parameter file for '") + td->text + "'");
            }
        }
        dataPtr = get_new_line();
    }
}

// ------------------------------------------------------------ file level
namespace {

// Holds the text read by parse_new_def; src points into it, so it must not change until the parse
// ends.
std::string file_buffer;

// Resets all per-parse state first, so that nothing from an earlier parse leaks in, and hands
// pool_reset the entry number before any record is made. It then alternates between looking for a
// row name and "{" outside rows and giving the body to parse_def_input.
DefNode *parse_loaded(DefNode *def, const char *path)
{
    close_par_file();
    exit_row = nullptr;
    problems.clear();
    if (def->has_subexp) {
        free_subexp_nodes(def);
        def->has_subexp = 0;
    }
    if (def->entry_num < 1)
        def->entry_num = ++def_entry_count;
    if (parse_debug() >= 2)
        std::fprintf(stderr, "  parse: %d %s\n", def->entry_num, path ? path : "");
    pool_reset(def->entry_num);
    def->first_row = nullptr;
    def->row_count = 0;

    src_pos = 0;
    cr_noted = false;
    line_no = 0;
    logical_line_no = 0;
    RowNode **tail = &def->first_row;

    // A saved panel writes each row's name on a line of its own, before the
    // line with "{": such a line is kept as the name of a row whose "{"
    // follows on the next line with no text before it.
    char pending[DEF_ROWNAME_MAX + 1] = "";
    // false while the rest of a broken line is being scanned; a name found there is not remembered
    // as pending.
    bool whole_line = true;
    char *line = get_new_line();
    while (line) {
        char *p = skip_blanks(line);
        int start_line = logical_line_no;
        size_t n = 0;
        bool cut = false;
        // Name characters run up to "{", a comment mark or the line end, and stop being kept past
        // DEF_ROWNAME_MAX.
        while (*p && *p != '\n' && *p != '!' && *p != '#' && *p != '{') {
            if (n < static_cast<size_t>(DEF_ROWNAME_MAX))
                nameData[n++] = *p;
            else
                cut = true;
            p++;
        }
        nameData[n] = '\0';
        // A line without "{" is kept as a pending name only when it is a whole line that is not
        // empty, does not start with "}" and has no ':'; any other line clears it. "Acquisition"
        // followed by "{" names the row, but an empty line between them clears the name, while a
        // comment line does not, since get_new_line skips it.
        if (*p != '{') {
            trim_end_in_place(nameData);
            if (whole_line && nameData[0] && nameData[0] != '}' && !std::strchr(nameData, ':'))
                std::memcpy(pending, nameData, std::strlen(nameData) + 1);
            else
                pending[0] = '\0';
            whole_line = true;
            line = get_new_line();
            continue;
        }
        if (cut)
            note_problem(DEFP_CUT, start_line, "row name longer than 255 characters cut");
        // The row name is kept apart: the row body reuses the line buffers.
        char name[DEF_ROWNAME_MAX + 1];
        std::memcpy(name, nameData, n + 1);
        trim_end_in_place(name);
        // The pending name is used only when the "{" line has no text before its brace.
        if (!name[0] && whole_line && pending[0])
            std::memcpy(name, pending, std::strlen(pending) + 1);
        pending[0] = '\0';
        whole_line = true;

        // The body starts right after the brace, so "{ label: x" takes the label as the row's
        // first statement.
        dataPtr = p + 1;
        RowNode *row = parse_def_input();
        if (row->has_subexp)
            def->has_subexp = 1;
        row->owner = def;
        *tail = row;
        tail = &row->next;
        if (name[0])
            row->name = pool_strdup(name);

        // An unclosed row is kept and linked, but parsing stops.
        if (row_end == END_FILE) {
            note_problem(DEFP_UNCLOSED, start_line,
                         std::string("row '") + (name[0] ? name : "") + "' not closed before the end of the file");
            break;
        }
        if (row_end == END_BROKEN) {
            // Scan the rest of this line and the following ones for the next "{".
            line = dataPtr;
            whole_line = false;
            continue;
        }
        // The rest of the line that holds the closing "}" is not read.
        line = get_new_line();
    }
    // The parameter file and the pointer to the caller's text are dropped, and assign_entry_value
    // runs only after every row is linked.
    close_par_file();
    src = nullptr;
    src_len = 0;
    assign_entry_value(def);
    if (parse_debug() >= 4)
        print_entry(def);
    return def;
}

} // namespace

// text needs no terminator, because reading is bounded by len. The result is def even when
// problems were noted; null comes back only for null arguments.
DefNode *parse_def_text(DefNode *def, const char *text, size_t len, const char *path)
{
    if (!def || !text)
        return nullptr;
    src = text;
    src_len = len;
    return parse_loaded(def, path);
}

DefNode *parse_new_def(DefNode *def, const char *path)
{
    if (!def || !path)
        return nullptr;
    // On a failed read def is emptied as at the start of a parse, and errno is saved and restored
    // around the cleanup so that the caller sees the read's error.
    if (!read_whole_file(path, file_buffer)) {
        int err = errno;
        close_par_file();
        exit_row = nullptr;
        problems.clear();
        if (def->has_subexp) {
            free_subexp_nodes(def);
            def->has_subexp = 0;
        }
        def->first_row = nullptr;
        def->row_count = 0;
        errno = err;
        return nullptr;
    }
    return parse_def_text(def, file_buffer.data(), file_buffer.size(), path);
}

// ------------------------------------------------------------ write-back
namespace {

// Null is written as "", and a blank follows to separate arguments.
void put_quoted(FILE *f, const char *text) { std::fprintf(f, "\"%s\" ", text ? text : ""); }

} // namespace

// Writes one statement line per item in the language get_token_and_id and ArgCursor read, skipping
// items whose type has no keyword. Ids below 1 are written without parentheses, which read back as
// -1.
int copy_def_row_item(FILE *file, const RowNode *row)
{
    if (!file || !row)
        return -1;
    for (const ItemNode *item = row->first_item; item; item = item->next) {
        const char *kw = get_name_by_type(item->type);
        if (!kw)
            continue;
        if (item->id < 1)
            std::fprintf(file, " %s: ", kw);
        else
            std::fprintf(file, " %s(%d): ", kw, item->id);
        switch (item->type) {
        case DEF_INPUT: {
            const InputData *d = item_input(item);
            std::string text;
            if (d && parse_field_text(item, text)) {
                // Each newline of a multi-row field becomes " \" plus a newline, a continuation
                // that read_physical joins back with the blank kept: "a\nb" reads back as "a b".
                if (d->rows > 1) {
                    for (char c : text) {
                        if (c == '\n')
                            std::fputs(" \\\n", file);
                        else
                            std::fputc(c, file);
                    }
                } else {
                    std::fputs(text.c_str(), file);
                }
            }
            break;
        }
        case DEF_MENU: case DEF_CHOICE: case DEF_ABMENU:
            if (const ChoiceHead *h = item_choices(item))
                for (const ChoiceNode *c = h->first; c; c = c->next) {
                    // SUBEXP is written bare, and set_item_multi_attribute turns it back into a
                    // placeholder; nodes with other marks are left out.
                    if (c->mark == SUB_PLACEHOLDER)
                        std::fputs("SUBEXP ", file);
                    else if (c->mark == SUB_PLAIN)
                        put_quoted(file, c->label);
                }
            break;
        case DEF_CHOICE_VALUE: case DEF_MENU_VALUE: case DEF_VALUE: case DEF_CHOICE_EXEC:
            for (const ValueNode *v = item_values(item); v; v = v->next) {
                if (v->mark == SUB_PLACEHOLDER)
                    std::fputs("SUBEXP ", file);
                else if (v->mark == SUB_PLAIN)
                    put_quoted(file, v->text);
            }
            break;
        case DEF_TEXT: case DEF_PARFILE:
            // The parameter file is written too, so that a saved panel
            // names the same file as the one it came from.
            if (const TextData *d = item_textdata(item))
                if (d->text)
                    std::fprintf(file, "\"%s\"", d->text);
            break;
        case DEF_BUTTON:
            if (const TextData *d = item_textdata(item))
                if (d->text)
                    put_quoted(file, d->text);
            break;
        case DEF_CHECK_BUTTON:
            if (const CheckData *d = item_check(item))
                if (d->label)
                    put_quoted(file, d->label);
            break;
        default:
            // Plain-value items are written quoted, so a label "a b" reads back whole.
            for (const ValueNode *v = item_values(item); v; v = v->next)
                if (v->text)
                    put_quoted(file, v->text);
            break;
        }
        std::fputc('\n', file);
    }
    // The stream's error flag is sticky, so an error from earlier writes on the same stream also
    // gives -1.
    return std::ferror(file) ? -1 : 0;
}

// ------------------------------------------------------------ typed views
ValueNode *item_values(const ItemNode *item)
{
    if (!item)
        return nullptr;
    // Data is returned only for types whose data is a ValueNode chain or a single ValueNode; the
    // listed types keep other records.
    switch (item->type) {
    case DEF_INPUT: case DEF_MENU: case DEF_CHOICE: case DEF_ABMENU:
    case DEF_TEXT: case DEF_BUTTON: case DEF_PARFILE: case DEF_CHECK_BUTTON:
        return nullptr;
    default:
        return static_cast<ValueNode *>(item->data);
    }
}
// Each typed view returns null for a null item or another type, so callers can test the result
// instead of switching on the type.
InputData *item_input(const ItemNode *item)
{
    return item && item->type == DEF_INPUT ? static_cast<InputData *>(item->data) : nullptr;
}
TextData *item_textdata(const ItemNode *item)
{
    return item && (item->type == DEF_TEXT || item->type == DEF_BUTTON || item->type == DEF_PARFILE)
               ? static_cast<TextData *>(item->data)
               : nullptr;
}
CheckData *item_check(const ItemNode *item)
{
    return item && item->type == DEF_CHECK_BUTTON ? static_cast<CheckData *>(item->data) : nullptr;
}
ChoiceHead *item_choices(const ItemNode *item)
{
    return item && is_choice_code(item->type) ? static_cast<ChoiceHead *>(item->data) : nullptr;
}

// ------------------------------------------------------------ DefNode
DefNode *new_def_node(const char *name, const char *file)
{
    // name and file are stored without a copy and must outlive the node; a failed allocation gives
    // null.
    auto *d = new (std::nothrow) DefNode{};
    if (!d)
        return nullptr;
    d->name = name;
    d->file = file;
    return d;
}

void free_def_node(DefNode *def)
{
    if (!def)
        return;
    // Subexp nodes are freed only when flagged; the rows are not freed here.
    if (def->has_subexp)
        free_subexp_nodes(def);
    delete def;
}

// Writes the name on its own line before "{", the layout that parse_loaded reads back as a pending
// name; -1 when the items fail or the stream reports an error.
int write_def_row(FILE *file, const RowNode *row)
{
    if (!file || !row)
        return -1;
    if (row->name)
        std::fprintf(file, "%s\n", row->name);
    std::fputs("{\n", file);
    int rc = copy_def_row_item(file, row);
    std::fputs("}\n\n", file);
    return rc == 0 && !std::ferror(file) ? 0 : -1;
}
