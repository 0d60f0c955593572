// Macro output of the parameter panels.
#include "frontend/output.h"

#include "common/fileops.h"
#include "common/numparse.h"
#include "common/report.h"
#include "common/strutil.h"
#include "frontend/tevla.h"
#include "frontend/zelt_channel.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

// Set by output_set_widget_ops; when a member such as text_of or set_text is null, the code that
// needs it falls back or does nothing instead of calling it.
panel_widget_ops widget_ops;
// Set by output_set_row_exec; while it is null, exec_row_item gathers the texts but runs none of
// them.
row_exec_fn row_exec = nullptr;
// The cursor behind the three-argument fetch_row_data. Any caller that passes a non-null first
// item restarts it, so two walks through that overload cannot be interleaved.
FetchState shared_fetch;

// Appends to a bounded buffer: [p, end) with room for the NUL at end.
struct Sink {
    char *p;
    char *end; // the last byte, kept for the NUL
    // A character that would land on end is dropped without notice, so the text is cut short and
    // end stays free for the caller's NUL.
    void put(char c)
    {
        if (p < end)
            *p++ = c;
    }
    // A null string writes nothing, so a missing value or default never has to be checked by the
    // caller.
    void put(const char *s)
    {
        if (s)
            while (*s && p < end)
                *p++ = *s++;
    }
};

// The "$" words, in the order they are tried.
enum : int { W_INPUT, W_CHOICE_VALUE, W_CHOICE, W_MENU_VALUE, W_MENU, W_VALUE, W_SET_VALUE, W_UNSET_VALUE };
// Words are matched as prefixes in table order, so each longer word must come before its shorter
// prefix. For "$choice_value(3)", "$choice_value" is tried before "$choice", which would otherwise
// match and leave "_value(3)" as plain text.
const struct {
    const char *word;
    int kind;
} dollar_words[] = {
    {"$input", W_INPUT},           {"$choice_value", W_CHOICE_VALUE},     {"$choice", W_CHOICE},
    {"$menu_value", W_MENU_VALUE}, {"$menu", W_MENU},                     {"$value", W_VALUE},
    {"$chcek_set_value", W_SET_VALUE}, {"$check_unset_value", W_UNSET_VALUE},
};

// The value of the selected choice, or none.
const char *selected_value(const ItemNode *item)
{
    const ChoiceHead *h = item_choices(item);
    if (!h)
        return nullptr;
    // Choice numbers come from number_choices, so a choice without a label (number -1) is never
    // picked, even when selected happens to match.
    for (const ChoiceNode *c = h->first; c; c = c->next)
        if (c->number == h->selected && c->label)
            return c->value;
    return nullptr;
}

// Every text of the row's statements of code with this id, run together.
void put_statement_texts(Sink &out, const ItemNode *first, int code, int id)
{
    // Every item of the code and id in the row contributes, in list order, with no separator
    // between texts.
    for (const ItemNode *it = first; it; it = it->next)
        if (it->type == code && it->id == id)
            for (const ValueNode *v = item_values(it); v; v = v->next)
                out.put(v->text);
}

// Writes the live widget text when a widget and text_of exist, otherwise the definition's stored
// text. In both cases it goes through the escaping writers, except for the plain stored-text
// fallback.
void put_input(Sink &out, const ItemNode *item)
{
    const InputData *d = item_input(item);
    if (!d)
        return;
    if (!d->widget || !widget_ops.text_of) {
        out.put(d->text);
        return;
    }
    std::string text = widget_ops.text_of(d->widget);
    // More than one row means an editor, whose newlines and line wraps become "\n" escapes;
    // otherwise single-line quoting applies.
    if (d->rows > 1)
        out.p = put_multi_row_text(text, out.p, out.end, d->cols, d->text);
    else
        out.p = put_one_row_text(text, out.p, out.end, d->text);
}

// Writes what the word kind yields for one item. Combinations that do not apply, such as $input on
// a check button, write nothing.
void put_item(Sink &out, const ItemNode *first, const ItemNode *item, int kind, int id)
{
    switch (item->type) {
    case DEF_INPUT:
        if (kind == W_INPUT || kind == W_VALUE)
            put_input(out, item);
        break;
    case DEF_CHOICE: case DEF_MENU: case DEF_ABMENU:
        // The choice and menu words are not told apart: "$menu" on a choice item, or "$choice" on
        // a menu, still writes the selected value.
        if (kind != W_INPUT && kind != W_SET_VALUE && kind != W_UNSET_VALUE)
            out.put(selected_value(item));
        break;
    case DEF_CHECK_BUTTON: {
        const CheckData *c = item_check(item);
        int which = kind;
        // $value picks the set or unset texts from the current state. The explicit set and unset
        // words write their texts whatever the state is. With no CheckData, $value matches neither
        // branch and writes nothing.
        if (kind == W_VALUE && c)
            which = c->state == 1 ? W_SET_VALUE : W_UNSET_VALUE;
        if (which == W_SET_VALUE)
            put_statement_texts(out, first, DEF_CHECK_SET_VALUE, id);
        else if (which == W_UNSET_VALUE)
            put_statement_texts(out, first, DEF_CHECK_UNSET_VALUE, id);
        break;
    }
    default:
        break;
    }
}

bool at_end(const FetchState &st)
{
    return st.item == nullptr;
}

// The first item at or after it of the code and id.
const ItemNode *next_item(const ItemNode *it, int code, int id)
{
    while (it && !(it->type == code && it->id == id))
        it = it->next;
    return it;
}

// Cuts from the right to at most max characters; whitespace is not removed.
std::string rtrim_copy(const std::string &s, size_t max)
{
    return s.size() > max ? s.substr(0, max) : s;
}

} // namespace

// The copy is kept, so the caller's struct may go out of scope afterwards.
void output_set_widget_ops(const panel_widget_ops &ops)
{
    widget_ops = ops;
    // The definition copy writes an input's current text.
    parse_set_field_text_source(ops.text_of ? panel_field_text : nullptr);
}

const panel_widget_ops &output_widget_ops()
{
    return widget_ops;
}

void output_set_row_exec(row_exec_fn fn)
{
    row_exec = fn;
}

// ------------------------------------------------------------ substitution

const char *get_value_id(const char *text, int *id)
{
    *id = -1;
    // Reads an optional "(digits)" after a $ word. For " ( 12)x", id becomes 12 and the return
    // points at "x". Blanks are allowed before and after "(" but not before ")".
    const char *p = text;
    while (*p == ' ' || *p == '\t')
        p++;
    if (*p != '(')
        return text;
    p++;
    while (*p == ' ' || *p == '\t')
        p++;
    const char *digits = p;
    while (*p >= '0' && *p <= '9')
        p++;
    size_t n = static_cast<size_t>(p - digits);
    // With no digits, more than ten digits, or no closing ")", the text is returned unchanged and
    // id stays -1.
    if (n < 1 || n > 10 || *p != ')')
        return text;
    *id = leading_int_clamped(digits);
    return p + 1;
}

// Trims in place: trailing blanks are overwritten with NULs, and the returned pointer skips the
// leading ones, so it may differ from text.
char *massage_string(char *text)
{
    while (*text == ' ' || *text == '\t')
        text++;
    size_t n = std::strlen(text);
    while (n > 0 && (text[n - 1] == ' ' || text[n - 1] == '\t'))
        text[--n] = '\0';
    return text;
}

char *put_one_row_text(const std::string &field, char *out, char *end, const char *deflt)
{
    char tmpstr2[FIELD_SCRATCH_MAX];
    // Works on a bounded local copy because massage_string writes into its argument.
    bounded_copy(tmpstr2, sizeof tmpstr2, field);
    const char *s = massage_string(tmpstr2);
    char defbuf[OUT_STR_MAX];
    // A field that is empty after trimming falls back to the trimmed default; a missing default
    // yields nothing.
    if (!*s) {
        bounded_copy(defbuf, sizeof defbuf, deflt ? deflt : "");
        s = massage_string(defbuf);
    }
    Sink o{out, end};
    for (; *s; s++) {
        if (*s == '\\') {
            // A backslash escapes the next character, whatever it is.
            o.put(*s);
            if (s[1]) {
                s++;
                o.put(*s);
            }
        } else if (*s == '\'') {
            // Single quotes are escaped as \' so the text can sit inside a quoted macro string.
            // For it's, the output is it\'s.
            o.put('\\');
            o.put('\'');
        } else {
            o.put(*s);
        }
    }
    return o.p;
}

char *put_multi_row_text(const std::string &editor, char *out, char *end, int cols, const char *deflt)
{
    // Unlike the one-row case, nothing is trimmed, and the default is used only when the editor
    // text is empty.
    const char *s = editor.empty() ? (deflt ? deflt : "") : editor.c_str();
    Sink o{out, end};
    int count = 0;
    for (; *s; s++) {
        if (*s == '\n') {
            o.put("\\n");
            count = 0;
        } else if (count >= cols) {
            if (*s == '\'')
                o.put('\\');
            o.put(*s);
            o.put("\\n");
            count = 0;
        } else if (*s == '\'') {
            o.put("\\'");
            count += 2;
        } else {
            o.put(*s);
            count++;
        }
    }
    return o.p;
}

void retrieve_row_data(const ItemNode *first_item, const char *in, char *out)
{
    // The output holds at most OUT_STR_MAX-1 characters, and the NUL is always written after the
    // loop.
    Sink o{out, out + OUT_STR_MAX - 1};
    const char *p = in ? in : "";
    while (*p) {
        if (*p != '$') {
            o.put(*p++);
            continue;
        }
        int kind = -1;
        size_t len = 0;
        // A "$" that starts none of the words is copied as an ordinary character.
        for (const auto &w : dollar_words) {
            size_t n = std::strlen(w.word);
            if (std::strncmp(p, w.word, n) == 0) {
                kind = w.kind;
                len = n;
                break;
            }
        }
        if (kind < 0) {
            o.put(*p++);
            continue;
        }
        int id;
        // p moves past the word and any "(id)". With no id, id is -1, and items whose id is -1 are
        // the ones that get substituted.
        p = get_value_id(p + len, &id);
        // A $value without a valid id is removed from the output entirely.
        if (kind == W_VALUE && id < 1)
            continue;
        // Every item with the id contributes in row order, so an id shared by several items writes
        // each of their values one after another.
        for (const ItemNode *it = first_item; it; it = it->next)
            if (it->id == id)
                put_item(o, first_item, it, kind, id);
    }
    *o.p = '\0';
}

// A generator over the value texts of items matching code and id. Pass the row's first item to
// start, then nullptr to get the next text. It returns nullptr when done. The returned pointer is
// st.outStr and is overwritten on the next call.
const char *fetch_row_data(FetchState &st, const ItemNode *first_item, int code, int id)
{
    // Passing nullptr to a state that was never started also initialises it, with no items, so the
    // first call returns nullptr.
    if (first_item || !st.started) {
        st.started = true;
        st.first = first_item;
        st.code = code;
        st.id = id;
        st.item = next_item(first_item, code, id);
        st.value = st.item ? item_values(st.item) : nullptr;
    }
    while (!at_end(st)) {
        // Values without text are skipped rather than ending the walk.
        while (st.value && !st.value->text)
            st.value = st.value->next;
        if (st.value) {
            const ValueNode *v = st.value;
            st.value = v->next;
            retrieve_row_data(st.first, v->text, st.outStr2);
            // The second pass expands $ words produced by the first. For example, a check button's
            // set text containing "$input(2)" is expanded when $value pulls it in.
            retrieve_row_data(st.first, st.outStr2, st.outStr);
            return st.outStr;
        }
        // When one item's values are used up, the search continues after it for the next item with
        // the same code and id.
        st.item = next_item(st.item->next, st.code, st.id);
        st.value = st.item ? item_values(st.item) : nullptr;
    }
    return nullptr;
}

const char *fetch_row_data(const ItemNode *first_item, int code, int id)
{
    return fetch_row_data(shared_fetch, first_item, code, id);
}

// Labelled choices get 1, 2, 3 and so on in list order; unlabelled ones get -1. The return value
// is the number of labelled choices.
int number_choices(ChoiceHead *head)
{
    int n = 0;
    if (head)
        for (ChoiceNode *c = head->first; c; c = c->next)
            c->number = c->label ? ++n : -1;
    return n;
}

// Numbers the choices of every item in every row, hidden ones included.
void number_def_choices(DefNode *def)
{
    if (!def)
        return;
    for (RowNode *r = def->first_row; r; r = r->next)
        for (ItemNode *it = r->first_item; it; it = it->next)
            number_choices(item_choices(it));
}

// ------------------------------------------------------------ output file

namespace {

// Hidden rows, rows without output statements, and empty rows add nothing to the macro.
bool row_has_output(const RowNode *r)
{
    return r->shown && r->has_output && r->first_item;
}

// Each text produced by fetch_row_data becomes one line ending in a newline.
void append_texts(std::string &out, const ItemNode *first, int code, int id)
{
    FetchState st;
    for (const char *t = fetch_row_data(st, first, code, id); t; t = fetch_row_data(st, nullptr, code, id)) {
        out += t;
        out += '\n';
    }
}

// Everything after the last "/", or the whole string when it has none.
std::string base_name(const std::string &p)
{
    size_t s = p.rfind('/');
    return s == std::string::npos ? p : p.substr(s + 1);
}

} // namespace

// Writes the row's row-wide output texts (id -1), ignoring the row's shown and has_output flags,
// and returns the number of lines written.
int output_row_item(FILE *stream, const RowNode *row)
{
    if (!stream || !row)
        return 0;
    int n = 0;
    FetchState st;
    for (const char *t = fetch_row_data(st, row->first_item, DEF_OUTPUT, -1); t;
         t = fetch_row_data(st, nullptr, DEF_OUTPUT, -1)) {
        std::fprintf(stream, "%s\n", t);
        n++;
    }
    return n;
}

namespace {
// The output texts of the rows that have output, a line each.
std::string rows_output_text(const DefNode *def)
{
    // Rows are visited in definition order, and each row's output texts keep their statement
    // order.
    std::string text;
    for (const RowNode *r = def->first_row; r; r = r->next)
        if (row_has_output(r))
            append_texts(text, r->first_item, DEF_OUTPUT, -1);
    return text;
}
} // namespace

std::string output_def_text(const DefNode *def, int no_extra)
{
    if (!def)
        return std::string();
    std::string text = rows_output_text(def);
    // The owner's call line comes last, after all row outputs, and is left out when no_extra is
    // set.
    if (!no_extra && def->owner && def->owner->has_call) {
        text += def->owner->call;
        text += '\n';
    }
    // An empty macro is replaced by a fixed one-line text, so the file written is never empty.
    if (text.empty())
        text = "write('alpha',' ')\n";
    return text;
}

// Writes the shown rows through write_def_row into a memory stream and returns what was written,
// or an empty string if the stream cannot be opened.
std::string def_copy_text(const DefNode *def)
{
    std::string text;
    if (!def)
        return text;
    char *buf = nullptr;
    size_t len = 0;
    FILE *mem = open_memstream(&buf, &len);
    if (!mem)
        return text;
    for (const RowNode *r = def->first_row; r; r = r->next)
        if (r->shown)
            write_def_row(mem, r);
    // Closing flushes the stream and sets buf and len, so buf is read only after fclose; then it
    // is freed.
    std::fclose(mem);
    if (buf)
        text.assign(buf, len);
    std::free(buf);
    return text;
}

// Returns an empty path, which means no copy, unless the record asks for a definition copy and
// names one.
std::string def_copy_path(const IconInfo *record, int go)
{
    if (!record || !record->copyDef || record->def.empty())
        return "";
    // An absolute definition is copied under its own name.
    std::string name = base_name(record->def);
    // A go run's copy goes to the experiment directory with a "go_" prefix; in dialog mode the
    // copy goes to the user's templates.
    if (go)
        return std::string(tevla_state.expdir) + "/go_" + name;
    if (tevla_state.isDialog)
        return std::string(tevla_state.userdir) + "/templates/" + name;
    return std::string(tevla_state.expdir) + "/" + name;
}

int write_macro_file(const std::string &path, const std::string &content)
{
    // The file is truncated and rewritten in place. Opening fails rather than following a symbolic
    // link at the final path component.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        return -1;
    if (write_all(fd, content.data(), content.size()) < 0 || fsync(fd) < 0) {
        // errno from the failed write or fsync is kept across close, so the caller's strerror
        // reports the real cause.
        int e = errno;
        close(fd);
        errno = e;
        return -1;
    }
    return close_checked(fd);
}

// An explicit file name wins: absolute as given, relative under expdir. Otherwise the name is
// expdir/eou_<def name>, with "_go" appended for go; for def "abc" with go set, that is
// expdir/eou_abc_go.
std::string output_def_path(const IconInfo *record, int go, const char *file)
{
    if (file && *file)
        return file[0] == '/' ? std::string(file) : std::string(tevla_state.expdir) + "/" + file;
    const DefNode *def = icon_panel(record);
    return std::string(tevla_state.expdir) + "/eou_" + (def && def->name ? def->name : "") + (go ? "_go" : "");
}

// Writes the macro and then, if asked, the definition copy. Only a missing definition or a failed
// macro write returns -1; a failed copy still returns 0.
int output_def_file(IconInfo *record, int no_extra, int go, const char *file)
{
    DefNode *def = icon_panel(record);
    if (!def || !def->first_row)
        return -1;
    std::string path = output_def_path(record, go, file);
    if (tevla_state.debug > 0)
        std::fprintf(stderr, " output macro: %s\n", path.c_str());
    if (write_macro_file(path, output_def_text(def, no_extra)) < 0)
        return -1;
    std::string copy = def_copy_path(record, go);
    if (!copy.empty()) {
        // The user's template is replaced whole or not at all.
        if (replace_file_atomic(copy, def_copy_text(def)) == 0 && tevla_state.debug > 0)
            std::fprintf(stderr, " output def: %s\n", copy.c_str());
    }
    return 0;
}

// ------------------------------------------------------------ run-time output

int take_rt_slot()
{
    // Takes the first free slot and marks it used.
    for (int i = 0; i < RT_FILE_SLOTS; i++)
        if (!tevla_state.rt_file[i]) {
            tevla_state.rt_file[i] = 1;
            return i;
        }
    // With every slot taken, all are freed and slot 0 is reused, so the next call gets slot 1.
    for (int i = 1; i < RT_FILE_SLOTS; i++)
        tevla_state.rt_file[i] = 0;
    tevla_state.rt_file[0] = 1;
    return 0;
}

std::string rt_file_path(int slot)
{
    return strprintf("/tmp/%s%srt%d", tevla_state.UserName, tevla_state.defName.c_str(), slot);
}

// Collects the row-wide run-time texts, then the item's own, then the check button's set or unset
// texts for its current state. A masked row yields nothing, and a state other than 0 or 1 adds no
// check texts.
std::string rtput_text(const RowNode *row, const ItemNode *item)
{
    std::string text;
    if (!row || row->masked)
        return text;
    if (row->has_rtoutput)
        append_texts(text, row->first_item, DEF_RTOUTPUT, -1);
    if (item && item->rtoutput)
        append_texts(text, row->first_item, DEF_RTOUTPUT, item->id);
    if (const CheckData *c = item ? item_check(item) : nullptr) {
        if (c->state == 1 && c->set_rtoutput)
            append_texts(text, row->first_item, DEF_CHECK_SET_RTOUTPUT, item->id);
        else if (c->state == 0 && c->unset_rtoutput)
            append_texts(text, row->first_item, DEF_CHECK_UNSET_RTOUTPUT, item->id);
    }
    return text;
}

void rtput_row_item(RowNode *row, ItemNode *item)
{
    if (!row || row->masked)
        return;
    std::string path;
    if (tevla_state.isDialog) {
        path = rt_file_path(take_rt_slot());
    } else {
        // Outside dialog mode the host is asked for the experiment directory on every use. An
        // empty reply abandons the output before any file is touched.
        sync_read_zelt(REQ_EXPDIR);
        if (!host_channel.mess || !*host_channel.mess)
            return;
        bounded_copy(tevla_state.expdir, sizeof tevla_state.expdir, host_channel.mess);
        path = std::string(tevla_state.expdir) + "/eou_rt";
    }
    // A macro is handed to the host only after its file has been written completely.
    if (write_macro_file(path, rtput_text(row, item)) < 0) {
        if (tevla_state.debug > 0)
            std::fprintf(stderr, " run-time output: cannot write %s: %s\n", path.c_str(), std::strerror(errno));
        return;
    }
    if (tevla_state.isDialog)
        macro_to_zelt(tevla_state.outDir, path.c_str());
    else
        macro_to_zelt(tevla_state.expdir, "eou_rt");
}

// Collects texts in the same order as rtput_text: row-wide exec, item exec, then the check
// button's state-dependent exec.
std::vector<std::string> exec_texts(const RowNode *row, const ItemNode *item)
{
    std::vector<std::string> texts;
    if (!row)
        return texts;
    auto take = [&](int code, int id) {
        FetchState st;
        for (const char *t = fetch_row_data(st, row->first_item, code, id); t;
             t = fetch_row_data(st, nullptr, code, id))
            texts.emplace_back(t);
    };
    if (row->has_exec)
        take(DEF_EXEC, -1);
    if (item && item->exec)
        take(DEF_EXEC, item->id);
    if (const CheckData *c = item ? item_check(item) : nullptr) {
        if (c->state == 1 && c->set_exec)
            take(DEF_CHECK_SET_EXEC, item->id);
        else if (c->state == 0 && c->unset_exec)
            take(DEF_CHECK_UNSET_EXEC, item->id);
    }
    return texts;
}

void exec_row_item(RowNode *row, ItemNode *item)
{
    if (!row || row->masked || !row->owner || !row->owner->owner)
        return;
    // All texts are substituted before the first runs: a command may open,
    // close or save panels, and the settings it leaves must not change what
    // the later texts of this use say.
    IconInfo *owner = row->owner->owner;
    for (const std::string &t : exec_texts(row, item))
        if (row_exec)
            row_exec(owner, row, t.c_str());
}

// ------------------------------------------------------------ SETVAL

void set_item_value(RowNode *row, const char *text)
{
    // Handles a "keyword(id) value" line. The value is substituted twice, like output texts, and
    // then applied to every item of that keyword's type and id in the row.
    if (!row || !text)
        return;
    char keyword[DEF_KEYWORD_MAX + 1];
    int id;
    const char *rest = get_token_and_id(text, keyword, &id, 0);
    if (!rest)
        return;
    while (*rest == ' ' || *rest == '\t')
        rest++;
    char pass1[OUT_STR_MAX], value[OUT_STR_MAX];
    retrieve_row_data(row->first_item, rest, pass1);
    retrieve_row_data(row->first_item, pass1, value);
    int code = get_token_type(keyword);
    for (ItemNode *it = row->first_item; it; it = it->next) {
        if (it->type != code || it->id != id)
            continue;
        if (code == DEF_INPUT) {
            InputData *d = item_input(it);
            if (d && d->widget && widget_ops.set_text) {
                widget_ops.set_text(d->widget, value);
            }
        } else if (code == DEF_CHOICE) {
            // An empty value ends the whole call, so later items with the same id are not set
            // either.
            if (!value[0])
                return;
            // The value is taken as a choice number as assigned by number_choices. A number with
            // no labelled choice leaves the selection unchanged.
            int n = leading_int_clamped(value);
            ChoiceHead *h = item_choices(it);
            if (!h)
                continue;
            for (ChoiceNode *c = h->first; c; c = c->next)
                if (c->number == n && c->label) {
                    h->selected = n;
                    if (widget_ops.select_choice)
                        widget_ops.select_choice(h, c);
                    break;
                }
        } else if (code == DEF_CHECK_BUTTON) {
            if (!value[0])
                return;
            CheckData *c = item_check(it);
            if (!c)
                continue;
            // Any value below 1 clears the check; 1 or more sets it. For example, "0" and "-2"
            // clear it, while "5" sets it.
            c->state = leading_int_clamped(value) < 1 ? 0 : 1;
            if (c->widget && widget_ops.set_check)
                widget_ops.set_check(c->widget, c->state);
        }
    }
}

// ------------------------------------------------------------ saved input

void copy_one_row_text(FILE *stream, const std::string &field)
{
    // Single-line text is written exactly as entered, with no quoting.
    std::fputs(field.c_str(), stream);
}

void copy_multi_row_text(FILE *stream, const std::string &editor)
{
    // Each newline is written as " \" followed by a line break, so the saved text continues over
    // several lines.
    for (char c : editor) {
        if (c == '\n')
            std::fputs(" \\\n", stream);
        else
            std::fputc(c, stream);
    }
}

// Returns 0 when there is no live widget to read, leaving text unchanged. Otherwise it keeps at
// most DEF_LINE_MAX characters of the widget text.
int panel_field_text(const ItemNode *item, std::string &text)
{
    const InputData *d = item_input(item);
    if (!d || !d->widget || !widget_ops.text_of)
        return 0;
    text = rtrim_copy(widget_ops.text_of(d->widget), DEF_LINE_MAX);
    return 1;
}

// ------------------------------------------------------------ preview texts

std::string preview_output_text(const DefNode *def)
{
    // Same rows as the macro, but without the owner's call line and without the fallback text used
    // for an empty macro.
    return def ? rows_output_text(def) : std::string();
}

std::string prnt_item_name(const ItemNode *item)
{
    const char *name = nullptr;
    switch (item ? item->type : 0) {
    case DEF_MENU: name = "Menu"; break;
    case DEF_CHOICE: name = "Choice"; break;
    case DEF_BUTTON: name = "Button"; break;
    case DEF_CHECK_BUTTON: name = "Check Button"; break;
    case DEF_ABMENU: name = "Abbreviate Menu"; break;
    default: return "";
    }
    // For example, "Menu (3):\n" for id 3, and "Menu:\n" when the id is below 1.
    return item->id >= 1 ? strprintf("%s (%d):\n", name, item->id) : std::string(name) + ":\n";
}

std::string prnt_item_data(const ItemNode *first_item, int id, int code)
{
    static const struct {
        int code;
        const char *label;
    } labels[] = {
        {DEF_OUTPUT, " output:   "},
        {DEF_RTOUTPUT, " rtoutput: "},
        {DEF_EXEC, " exec:     "},
        {DEF_CHECK_SET_RTOUTPUT, " set rtout: "},
        {DEF_CHECK_UNSET_RTOUTPUT, " unset rtout: "},
        {DEF_CHECK_SET_EXEC, " set ecec: "},
        {DEF_CHECK_UNSET_EXEC, " unset exec: "},
    };
    const char *label = "";
    for (const auto &l : labels)
        if (l.code == code)
            label = l.label;
    std::string text;
    FetchState st;
    bool first = true;
    for (const char *t = fetch_row_data(st, first_item, code, id); t; t = fetch_row_data(st, nullptr, code, id)) {
        // Later lines are indented to line up with the first line's label.
        text += first ? label : "           ";
        text += t;
        text += '\n';
        first = false;
    }
    return text;
}

// The row label comes first, then the row-wide rtoutput, exec and output texts, then each shown
// item's texts under its name.
std::string item_info_text(const RowNode *row)
{
    std::string text;
    if (!row)
        return text;
    text += row->label ? row->label : "";
    text += '\n';
    const ItemNode *first = row->first_item;
    if (row->has_rtoutput)
        text += prnt_item_data(first, -1, DEF_RTOUTPUT);
    if (row->has_exec)
        text += prnt_item_data(first, -1, DEF_EXEC);
    if (row->has_output)
        text += prnt_item_data(first, -1, DEF_OUTPUT);
    for (const ItemNode *it = first; it; it = it->next) {
        if (!it->shown)
            continue;
        bool named = false;
        // The item's name is printed at most once, before its first text, and is skipped for items
        // that have nothing to show.
        auto name_once = [&]() {
            if (!named)
                text += prnt_item_name(it);
            named = true;
        };
        if (it->rtoutput) {
            name_once();
            text += prnt_item_data(first, it->id, DEF_RTOUTPUT);
        }
        if (it->exec) {
            name_once();
            text += prnt_item_data(first, it->id, DEF_EXEC);
        }
        if (const CheckData *c = item_check(it)) {
            if (c->set_rtoutput || c->unset_rtoutput || c->set_exec || c->unset_exec)
                name_once();
            if (c->set_rtoutput)
                text += prnt_item_data(first, it->id, DEF_CHECK_SET_RTOUTPUT);
            if (c->unset_rtoutput)
                text += prnt_item_data(first, it->id, DEF_CHECK_UNSET_RTOUTPUT);
            if (c->set_exec)
                text += prnt_item_data(first, it->id, DEF_CHECK_SET_EXEC);
            if (c->unset_exec)
                text += prnt_item_data(first, it->id, DEF_CHECK_UNSET_EXEC);
        }
    }
    return text;
}
