// The trace dump of a parsed definition: what the parser made of each row
// and item. Printed on standard error after each parse at trace level 4 and
// more, and by defcheck on standard output.
#include "frontend/parse.h"

namespace {

// Titles of the seven widget kinds; title_of returns null for any other code, and the dump skips
// such items.
struct ItemTitle {
    int code;
    const char *title;
};
const ItemTitle item_titles[] = {
    {DEF_INPUT, "input"}, {DEF_MENU, "menu"},   {DEF_CHOICE, "choice"},        {DEF_TEXT, "text"},
    {DEF_BUTTON, "button"}, {DEF_CHECK_BUTTON, "check button"}, {DEF_ABMENU, "ab menu"},
};

const char *title_of(int code)
{
    for (const ItemTitle &t : item_titles)
        if (t.code == code)
            return t.title;
    return nullptr;
}

void print_or_null(FILE *out, const char *prefix, const char *text)
{
    // A missing text prints as NULL.
    std::fprintf(out, "%s%s\n", prefix, text ? text : "NULL");
}

} // namespace

// Prints every text of every item with this code and id, each followed by a comma; a second or
// later matching statement starts a new line with its count. Example: two exec statements for id 2
// with texts a and b print " a," then a new line "(2): b,". The output always ends with a newline,
// even when nothing matched.
void print_output_to(FILE *out, const ItemNode *first_item, int code, int id)
{
    int n = 0;
    for (const ItemNode *it = first_item; it; it = it->next) {
        if (it->type != code || it->id != id)
            continue;
        if (++n > 1)
            std::fprintf(out, "\n      (%d):", n);
        for (const ValueNode *v = item_values(it); v; v = v->next)
            if (v->text)
                std::fprintf(out, " %s,", v->text);
    }
    std::fputc('\n', out);
}

void print_item_to(FILE *out, const ItemNode *first_item, const ItemNode *item)
{
    if (item->help)
        std::fprintf(out, "   remark: %s\n", item->help);
    // The flags raised by set_item_attribute decide which statements are looked up again by the
    // item's id.
    if (item->rtoutput) {
        std::fputs("   rtoutput: ", out);
        print_output_to(out, first_item, DEF_RTOUTPUT, item->id);
    }
    if (item->exec) {
        std::fputs("   exec: ", out);
        print_output_to(out, first_item, DEF_EXEC, item->id);
    }
    if (item->show) {
        std::fputs("   show: ", out);
        print_output_to(out, first_item, DEF_SHOW, item->id);
    }
    if (item->has_subexp)
        std::fputs("   SUBEXP...\n", out);
    switch (item->type) {
    case DEF_INPUT:
        if (const InputData *d = item_input(item)) {
            print_or_null(out, "    data: ", d->text);
            std::fprintf(out, "    row, col: %d, %d\n", d->rows, d->cols);
        }
        break;
    case DEF_MENU: case DEF_CHOICE: case DEF_ABMENU:
        if (const ChoiceHead *h = item_choices(item)) {
            if (h->has_subexp)
                std::fputs("    SUBEXP...\n", out);
            std::fputs("    label: ", out);
            for (const ChoiceNode *c = h->first; c; c = c->next)
                std::fprintf(out, "%s, ", c->label ? c->label : "??");
            std::fputs("\n    value: ", out);
            for (const ChoiceNode *c = h->first; c; c = c->next)
                std::fprintf(out, "%s, ", c->value ? c->value : "??");
            std::fputc('\n', out);
        }
        break;
    case DEF_TEXT:
        if (const TextData *d = item_textdata(item))
            print_or_null(out, "    data: ", d->text);
        break;
    case DEF_BUTTON:
        if (const TextData *d = item_textdata(item))
            print_or_null(out, "    label: ", d->text);
        break;
    case DEF_CHECK_BUTTON:
        if (const CheckData *d = item_check(item)) {
            print_or_null(out, "    label: ", d->label);
            if (d->set_exec) {
                std::fputs("    set_exec: ", out);
                print_output_to(out, first_item, DEF_CHECK_SET_EXEC, item->id);
            }
            if (d->unset_exec) {
                std::fputs("    unset_exec: ", out);
                print_output_to(out, first_item, DEF_CHECK_UNSET_EXEC, item->id);
            }
            if (d->set_rtoutput) {
                std::fputs("    set_rtout: ", out);
                print_output_to(out, first_item, DEF_CHECK_SET_RTOUTPUT, item->id);
            }
            if (d->unset_rtoutput) {
                std::fputs("    unset_rtout: ", out);
                print_output_to(out, first_item, DEF_CHECK_UNSET_RTOUTPUT, item->id);
            }
        }
        break;
    default:
        break;
    }
}

void print_entry_to(FILE *out, const DefNode *def)
{
    if (!def)
        return;
    for (const RowNode *r = def->first_row; r; r = r->next) {
        const ItemNode *first = r->first_item;
        if (r->name)
            std::fprintf(out, "name: %s\n", r->name);
        std::fprintf(out, "label: %s\n", r->label ? r->label : "none");
        if (r->help)
            std::fprintf(out, "remark: %s\n", r->help);
        // Each row flag is paired with its statement code; row-level statements are looked up with
        // id -1.
        struct {
            int set;
            const char *word;
            int code;
        } const row_texts[] = {
            {r->has_output, "output: ", DEF_OUTPUT},
            {r->has_rtoutput, "rtoutput: ", DEF_RTOUTPUT},
            {r->has_exec, "exec: ", DEF_EXEC},
            {r->has_show, "show: ", DEF_SHOW},
        };
        for (const auto &t : row_texts)
            if (t.set) {
                std::fputs(t.word, out);
                print_output_to(out, first, t.code, -1);
            }
        if (r->has_subexp)
            std::fputs("SUBEXP...\n", out);
        for (const ItemNode *it = first; it; it = it->next) {
            const char *title = title_of(it->type);
            if (!title)
                continue;
            // Items without a positive id are printed without a number.
            if (it->id < 1)
                std::fprintf(out, "  %s \n", title);
            else
                std::fprintf(out, "  %s (%d)\n", title, it->id);
            print_item_to(out, first, it);
        }
    }
    // The stream is flushed once after the whole definition has been printed.
    std::fflush(out);
}

// These wrappers send the dump to standard error, where the trace goes.
void print_output(const ItemNode *first_item, int code, int id) { print_output_to(stderr, first_item, code, id); }
void print_item(const ItemNode *first_item, const ItemNode *item) { print_item_to(stderr, first_item, item); }
void print_entry(const DefNode *def) { print_entry_to(stderr, def); }
