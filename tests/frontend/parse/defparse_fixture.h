// Shared helpers of the definition parser tests: a scratch directory, a
// parse of a text, lookups of rows and items, and the front-end links reset
// around each test.
#pragma once

#include "frontend/parse.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

// Each test gets its own scratch directory and one set of trace flags. The parser's flag pointers
// and its value, list and field-text sources are reset to null in both SetUp and TearDown, so a
// source set by one test never reaches the next. The fixture owns every DefNode made through
// new_def and frees them all in TearDown.
class DefTest : public ::testing::Test {
protected:
    zwtest::TempDir tmp{"defparse_"};
    std::filesystem::path dir;
    // The parser is bound to these members by address, so a test changes the trace level by
    // assigning to debug before it parses, with no rebinding.
    int debug = 0, dialog = 0, preview = 0;
    std::string expdir_buf;
    std::vector<DefNode *> defs;

    void SetUp() override
    {
        ASSERT_TRUE(tmp.ok());
        dir = tmp.path;
        parse_bind_flags(&debug, &dialog, &preview);
        parse_bind_expdir(nullptr);
        parse_set_zelt_value_source(nullptr);
        parse_set_list_source(nullptr);
        parse_set_field_text_source(nullptr);
    }
    void TearDown() override
    {
        // Nodes are freed before the flags are unbound. The binds to null leave the parser with no
        // pointers into this fixture once it is destroyed.
        for (DefNode *d : defs)
            free_def_node(d);
        free_subexp_list();
        parse_bind_flags(nullptr, nullptr, nullptr);
        parse_bind_expdir(nullptr);
        parse_set_zelt_value_source(nullptr);
        parse_set_list_source(nullptr);
        parse_set_field_text_source(nullptr);
    }

    // Every node made here is recorded in defs, so tests never free what they parse.
    DefNode *new_def()
    {
        DefNode *d = new_def_node("panel", "panel.def");
        defs.push_back(d);
        return d;
    }
    // When no node is given, a fresh owned one is used. The name "test.def" is the one the trace
    // prints on its parse line.
    DefNode *parse_text(const std::string &text, DefNode *def = nullptr)
    {
        if (!def)
            def = new_def();
        return parse_def_text(def, text.data(), text.size(), "test.def");
    }
    // Parent directories are created first, and the stream is binary so the bytes land unchanged;
    // the absolute path is returned for use inside definition texts.
    std::string write_file(const std::string &rel, const std::string &text)
    {
        std::filesystem::path p = dir / rel;
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << text;
        return p.string();
    }
    void make_dir(const std::string &rel) { std::filesystem::create_directories(dir / rel); }
};

inline int count_rows(const DefNode *d)
{
    int n = 0;
    for (const RowNode *r = d->first_row; r; r = r->next)
        n++;
    return n;
}
// Zero-based: on three rows, row_at(d, 2) is the third row and row_at(d, 3) is nullptr.
inline RowNode *row_at(const DefNode *d, int n)
{
    RowNode *r = d->first_row;
    while (r && n-- > 0)
        r = r->next;
    return r;
}
// Both type and id must match; the tests look up row-level entries such as parfile and output with
// id -1.
inline ItemNode *find_item(const RowNode *r, int type, int id)
{
    for (ItemNode *i = r->first_item; i; i = i->next)
        if (i->type == type && i->id == id)
            return i;
    return nullptr;
}
inline std::vector<std::string> choice_labels(const ItemNode *i)
{
    std::vector<std::string> v;
    if (const ChoiceHead *h = item_choices(i))
        for (const ChoiceNode *c = h->first; c; c = c->next)
            v.push_back(c->label ? c->label : "<none>");
    return v;
}
inline std::vector<std::string> choice_values(const ItemNode *i)
{
    std::vector<std::string> v;
    if (const ChoiceHead *h = item_choices(i))
        for (const ChoiceNode *c = h->first; c; c = c->next)
            v.push_back(c->value ? c->value : "<none>");
    return v;
}
inline std::vector<std::string> value_texts(const ItemNode *i)
{
    std::vector<std::string> v;
    for (const ValueNode *n = item_values(i); n; n = n->next)
        v.push_back(n->text ? n->text : "<none>");
    return v;
}
// The first kind of data the item has wins, in this order: input, text, check label, first value.
inline std::string text_of(const ItemNode *i)
{
    if (!i)
        return "<no item>";
    const char *t = nullptr;
    if (const InputData *d = item_input(i))
        t = d->text;
    else if (const TextData *td = item_textdata(i))
        t = td->text;
    else if (const CheckData *cd = item_check(i))
        t = cd->label;
    else if (const ValueNode *v = item_values(i))
        t = v->text;
    return t ? t : "<none>";
}
// The dump into a string.
inline std::string dump_of(const DefNode *d)
{
    // open_memstream sets buf and len only on flush or close, so the stream is closed before they
    // are read, and the buffer is then freed here.
    char *buf = nullptr;
    size_t len = 0;
    FILE *f = ::open_memstream(&buf, &len);
    print_entry_to(f, d);
    std::fclose(f);
    std::string s(buf, len);
    std::free(buf);
    return s;
}
