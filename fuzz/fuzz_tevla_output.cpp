// The macro output of the panels on arbitrary definitions, field texts and
// substitution texts: every "$" word, ids, quoting and line breaking of
// fields and editors, the 512-byte bound, fetching, SETVAL, run-time texts,
// commands and the item information.
//
// Input: a definition, then optionally a line "%%FIELDS%%" followed by one
// field text per input item (lines; "\n" inside a line becomes a newline),
// then optionally "%%TEXTS%%" followed by texts, one per line, that are
// substituted in every row and given to SETVAL.
#include "frontend/output.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::string text_of(DefWidget w)
{
    return *static_cast<std::string *>(w);
}
void set_text(DefWidget w, const char *t)
{
    *static_cast<std::string *>(w) = t;
}
void select_choice(ChoiceHead *, ChoiceNode *) {}
void set_check(DefWidget w, int state)
{
    *static_cast<int *>(w) = state;
}

std::vector<std::string> lines_of(const std::string &s)
{
    std::vector<std::string> v;
    size_t p = 0;
    while (p < s.size()) {
        size_t e = s.find('\n', p);
        if (e == std::string::npos)
            e = s.size();
        std::string l = s.substr(p, e - p);
        for (size_t i; (i = l.find("\\n")) != std::string::npos;)
            l.replace(i, 2, "\n");
        v.push_back(l);
        p = e + 1;
    }
    return v;
}

void check_bound(const std::string &text)
{
    size_t p = 0;
    while (p < text.size()) {
        size_t e = text.find('\n', p);
        if (e == std::string::npos)
            e = text.size();
        if (e - p > static_cast<size_t>(OUT_STR_MAX - 1) + 100)  // + the labels of the information
            std::abort();
        p = e + 1;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool once = false;
    if (!once) {
        panel_widget_ops ops;
        ops.text_of = text_of;
        ops.set_text = set_text;
        ops.select_choice = select_choice;
        ops.set_check = set_check;
        output_set_widget_ops(ops);
        once = true;
    }
    std::string in(reinterpret_cast<const char *>(data), size);
    std::string def = in, fields, texts;
    size_t f = in.find("%%FIELDS%%\n");
    size_t t = in.find("%%TEXTS%%\n");
    if (t != std::string::npos) {
        texts = in.substr(t + 10);
        def = in.substr(0, t);
    }
    if (f != std::string::npos && f < def.size()) {
        fields = def.substr(f + 11);
        def = def.substr(0, f);
    }
    static TevlaPanel panel;
    static IconInfo icon;
    panel.owner = &icon;
    panel.name = "fuzz";
    icon.panel = &panel;
    if (!parse_def_text(&panel, def.data(), def.size(), "fuzz.def"))
        return 0;
    number_def_choices(&panel);
    std::vector<std::string> field_texts = lines_of(fields);
    std::vector<std::string> store(field_texts.size() + 64);
    std::vector<int> checks(256);
    size_t nf = 0, nc = 0, sel = 0;
    for (RowNode *r = panel.first_row; r; r = r->next)
        for (ItemNode *it = r->first_item; it; it = it->next) {
            if (InputData *d = item_input(it)) {
                if (nf < field_texts.size()) {
                    store[nf] = field_texts[nf];
                    d->widget = &store[nf];
                    nf++;
                } else {
                    d->widget = nullptr;
                }
            } else if (CheckData *c = item_check(it)) {
                c->widget = nc < checks.size() ? &checks[nc++] : nullptr;
                c->state = static_cast<int>(sel++ % 2);
            } else if (ChoiceHead *h = item_choices(it)) {
                h->selected = static_cast<int>(sel++ % 5);
            }
        }
    check_bound(output_def_text(&panel, 0));
    check_bound(preview_output_text(&panel));
    char out[OUT_STR_MAX];
    std::vector<std::string> text_lines = lines_of(texts);
    for (RowNode *r = panel.first_row; r; r = r->next) {
        check_bound(item_info_text(r));
        for (ItemNode *it = r->first_item; it; it = it->next) {
            check_bound(rtput_text(r, it));
            for (const std::string &e : exec_texts(r, it))
                if (e.size() > static_cast<size_t>(OUT_STR_MAX - 1))
                    std::abort();
        }
        for (const std::string &l : text_lines) {
            retrieve_row_data(r->first_item, l.c_str(), out);
            if (std::strlen(out) > static_cast<size_t>(OUT_STR_MAX - 1))
                std::abort();
            set_item_value(r, l.c_str());
        }
    }
    free_subexp_nodes(&panel);
    return 0;
}
