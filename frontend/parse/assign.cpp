// The panel data model after a parse: attribute statements tied to the items
// and rows they describe, values given to choices, the exit row, the buttons
// of dialog mode, and the sub-experiment lists that fill "SUBEXP"
// placeholders.
#include "frontend/parse.h"

#include "common/numparse.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

int parse_is_dialog();
int parse_do_preview();
const char *parse_expdir();

// Head of the heap list that create_subexp_link builds and free_subexp_list empties; while it is
// null, add_subexp_data and the add_*_subnode functions leave every node untouched.
SubexpName *subexp_list = nullptr;

namespace {

// Text of the item's first value node, or null when the item has no values.
const char *first_text(const ItemNode *item)
{
    const ValueNode *v = item_values(item);
    return v ? v->text : nullptr;
}

// Adds a shown button and, under the same id, an exec item whose single value holds the command
// word, so the exec statement can be found by id like a parsed one. Both records come from the
// current pool, and the label and command pointers are stored as given.
ItemNode *append_button(RowNode *row, int id, const char *label, const char *exec)
{
    ItemNode *b = append_item(row, DEF_BUTTON, id);
    b->shown = 1;
    // Marks that an exec statement exists for this id, so the dump looks up its text.
    b->exec = 1;
    auto *td = pool_record<TextData>();
    td->text = label;
    b->data = td;
    ItemNode *e = append_item(row, DEF_EXEC, id);
    auto *v = pool_record<ValueNode>();
    v->text = exec;
    e->data = v;
    return b;
}

} // namespace

// ------------------------------------------------------------ attributes
void set_item_attribute(ItemNode *first_item, const ItemNode *attr)
{
    // The text is read once and used only by help statements.
    const char *text = first_text(attr);
    // Every item whose id matches receives the attribute, so two items that share an id both get
    // it.
    for (ItemNode *it = first_item; it; it = it->next) {
        if (it->id != attr->id)
            continue;
        switch (it->type) {
        // Inputs and texts take only show and help; exec and rtoutput statements naming them
        // change nothing.
        case DEF_INPUT: case DEF_TEXT:
            if (attr->type == DEF_SHOW) {
                it->show = 1;
                it->row->has_item_show = 1;
            } else if (attr->type == DEF_HELP) {
                it->help = text;
            }
            break;
        case DEF_MENU: case DEF_CHOICE: case DEF_BUTTON: case DEF_CHECK_BUTTON: case DEF_ABMENU:
            switch (attr->type) {
            case DEF_EXEC: it->exec = 1; break;
            case DEF_RTOUTPUT: it->rtoutput = 1; break;
            case DEF_SHOW:
                it->show = 1;
                it->row->has_item_show = 1;
                break;
            case DEF_HELP: it->help = text; break;
            default: break;
            }
            // Only check buttons have check data; each set or unset statement raises both its own
            // flag and the general exec or rtoutput flag.
            if (CheckData *cd = item_check(it)) {
                switch (attr->type) {
                case DEF_CHECK_SET_RTOUTPUT: cd->set_rtoutput = 1; it->rtoutput = 1; break;
                case DEF_CHECK_UNSET_RTOUTPUT: cd->unset_rtoutput = 1; it->rtoutput = 1; break;
                case DEF_CHECK_SET_EXEC: cd->set_exec = 1; it->exec = 1; break;
                case DEF_CHECK_UNSET_EXEC: cd->unset_exec = 1; it->exec = 1; break;
                default: break;
                }
            }
            break;
        default:
            break;
        }
    }
}

void set_node_value(ItemNode *first_item, const ItemNode *attr)
{
    int code = attr->type;
    for (ItemNode *it = first_item; it; it = it->next) {
        if (it->id != attr->id)
            continue;
        bool takes = false;
        // Choices accept value, choice value and choice exec; menus and abbreviated menus accept
        // value and menu value; any other pairing is skipped.
        if (it->type == DEF_CHOICE)
            takes = code == DEF_VALUE || code == DEF_CHOICE_VALUE || code == DEF_CHOICE_EXEC;
        else if (it->type == DEF_MENU || it->type == DEF_ABMENU)
            takes = code == DEF_VALUE || code == DEF_MENU_VALUE;
        // An input or text takes only a plain value statement with an id of 1 or more, and only
        // its first text becomes the default; continue keeps such items out of the choice pairing
        // below.
        if ((it->type == DEF_INPUT || it->type == DEF_TEXT) && code == DEF_VALUE && attr->id >= 1) {
            const char *t = first_text(attr);
            if (t) {
                if (InputData *d = item_input(it))
                    d->text = t;
                else if (TextData *td = item_textdata(it))
                    td->text = t;
            }
            continue;
        }
        if (!takes)
            continue;
        ChoiceHead *h = item_choices(it);
        ChoiceNode *c = h ? h->first : nullptr;
        const ValueNode *v = item_values(attr);
        // Values go to labelled choices in order; a choice without a label or a value without text
        // is skipped, not consumed. Example: choices A, unlabelled, B and values x, y give A=x and
        // B=y. The longer list's extra entries stay untouched, and the value text is shared by
        // pointer, not copied.
        while (c && v) {
            if (!c->label) {
                c = c->next;
                continue;
            }
            if (!v->text) {
                v = v->next;
                continue;
            }
            if (code == DEF_CHOICE_EXEC)
                c->exec = v->text;
            else
                c->value = v->text;
            c = c->next;
            v = v->next;
        }
    }
}

namespace {

void apply_rows_cols(ItemNode *first_item, const ItemNode *attr)
{
    const char *t = first_text(attr);
    if (!t)
        return;
    // The number is parsed once and given to every input item of the id; items of other kinds have
    // no input data and are left alone.
    int n = leading_int_clamped(t);
    for (ItemNode *it = first_item; it; it = it->next)
        if (it->id == attr->id)
            if (InputData *d = item_input(it)) {
                if (attr->type == DEF_ROWS)
                    d->rows = n;
                else
                    d->cols = n;
            }
}

} // namespace

// One pass over the row's items: statements without an id set row fields, statements with an id go
// to the matching items, and the exit-row test runs along the way. set_node_value and
// set_item_attribute scan the whole row, so a statement may come before or after the item it
// names.
void assign_row_value(RowNode *row)
{
    int has_button = 0;
    int exit_state = 0; // 0 undecided, 1 candidate, 2 not an exit row
    ItemNode *first = row->first_item;
    for (ItemNode *it = first; it; it = it->next) {
        const char *text = first_text(it);
        switch (it->type) {
        case DEF_LABEL:
            if (text) {
                row->label = text;
                // A row with a label is never taken as the exit row.
                exit_state = 2;
            }
            break;
        case DEF_INPUT: case DEF_CHOICE: case DEF_TEXT: case DEF_CHECK_BUTTON: case DEF_ABMENU:
            exit_state = 2;
            break;
        case DEF_CHOICE_VALUE: case DEF_MENU_VALUE: case DEF_VALUE: case DEF_CHOICE_EXEC:
            set_node_value(first, it);
            break;
        case DEF_OUTPUT:
            row->has_output = 1;
            exit_state = 2;
            break;
        case DEF_HELP:
            // A row-level help sets the row's help even when it has no text.
            if (it->id < 0)
                row->help = text;
            else
                set_item_attribute(first, it);
            break;
        case DEF_RTOUTPUT:
            if (it->id < 0) {
                if (text)
                    row->has_rtoutput = 1;
            } else {
                set_item_attribute(first, it);
            }
            break;
        case DEF_SHOW:
            // Here id 0 counts as an item id, while help and rtoutput treat only negative ids as
            // row-level; either way a show statement rules the row out as exit row.
            if (it->id >= 0)
                set_item_attribute(first, it);
            else if (text)
                row->has_show = 1;
            exit_state = 2;
            break;
        case DEF_ROWS: case DEF_COLS:
            apply_rows_cols(first, it);
            break;
        case DEF_BUTTON:
            has_button = 1;
            break;
        case DEF_EXEC:
            if (it->id >= 0)
                set_item_attribute(first, it);
            else if (text)
                row->has_exec = 1;
            // An exec text containing EXIT or CLOSE anywhere makes the row a candidate only while
            // it is undecided; a later label, input, output or show still rules it out.
            if (exit_state == 0 && text && (std::strstr(text, "EXIT") || std::strstr(text, "CLOSE")))
                exit_state = 1;
            break;
        case DEF_CHECK_SET_RTOUTPUT: case DEF_CHECK_UNSET_RTOUTPUT:
        case DEF_CHECK_SET_EXEC: case DEF_CHECK_UNSET_EXEC:
            set_item_attribute(first, it);
            break;
        default:
            break;
        }
    }
    // A row needs both a button and a candidate exec. Example: button 1 with exec 1 "EXIT" and
    // nothing else qualifies. When several rows qualify, the last one processed is kept.
    if (has_button == 1 && exit_state == 1)
        exit_row = row;
}

// Reapplies only the value and rows/cols statements of a row's items; check_update_subexp uses it
// after rebuilding sub-experiment nodes, because freeing them clears choice values and exec texts.
void assign_item_value(ItemNode *first_item)
{
    for (ItemNode *it = first_item; it; it = it->next) {
        switch (it->type) {
        case DEF_CHOICE_VALUE: case DEF_MENU_VALUE: case DEF_VALUE: case DEF_CHOICE_EXEC:
            set_node_value(first_item, it);
            break;
        case DEF_ROWS: case DEF_COLS:
            apply_rows_cols(first_item, it);
            break;
        default:
            break;
        }
    }
}

// ------------------------------------------------------------ dialog mode
namespace {
// Parallel arrays: entry i gives the label and command word of the button with id i+1.
const char *const blabels[] = {"Ok", "Reset", "Exit"};
const char *const bexecs[] = {"DO", "RESET", "EXIT"};
} // namespace

// The added rows come from the definition's pool (they are made during the
// parse and live exactly as long as its other rows), so parsing a dialog
// panel again does not grow the heap.
RowNode *append_exit_button(DefNode *def)
{
    RowNode *row = new_row_node();
    row->shown = 1;
    row->owner = def;
    for (int i = 0; i < 3; i++)
        append_button(row, i + 1, blabels[i], bexecs[i]);
    // The new row goes to the end of the row list, and it becomes the exit row that the preview
    // button is added to.
    RowNode **tail = &def->first_row;
    while (*tail)
        tail = &(*tail)->next;
    *tail = row;
    exit_row = row;
    return row;
}

void append_preview_button(RowNode *row)
{
    int top = 0;
    for (const ItemNode *it = row->first_item; it; it = it->next)
        top = std::max(top, it->id);
    // One above the highest id in the row, at least 2. Example: after the standard buttons 1 to 3
    // the preview gets id 4; a row whose items all have id -1 gives 2.
    int id = top + 1 < 2 ? 2 : top + 1;
    append_button(row, id, "Preview", "PREVIEW");
}

void assign_entry_value(DefNode *def)
{
    if (!def)
        return;
    // Makes this definition's pool current first, so records appended below come from it; with an
    // entry number below 1 no pool is selected here.
    if (def->entry_num >= 1)
        get_memory_allocation(def->entry_num);
    // Sub-experiment names are expanded before the rows are assigned, so value statements can pair
    // with the generated choices.
    if (def->has_subexp)
        update_subexp_data(def);
    int count = 0;
    for (RowNode *r = def->first_row; r; r = r->next) {
        assign_row_value(r);
        count++;
    }
    // Dialog mode: without an exit row the standard three buttons are appended; an existing exit
    // row that is not last is moved to the end, but only when there are more than three rows.
    // Example: with five rows and the exit row second, it becomes fifth and the count stays five.
    if (parse_is_dialog()) {
        if (!exit_row) {
            append_exit_button(def);
            count++;
        } else if (count > 3 && exit_row->next) {
            RowNode **pp = &def->first_row;
            while (*pp && *pp != exit_row)
                pp = &(*pp)->next;
            if (*pp) {
                *pp = exit_row->next;
                exit_row->next = nullptr;
                RowNode **tail = &def->first_row;
                while (*tail)
                    tail = &(*tail)->next;
                *tail = exit_row;
            }
        }
        // exit_row is set in every branch above, so the preview button always has a row.
        if (parse_do_preview())
            append_preview_button(exit_row);
    }
    // The count includes an appended exit row.
    def->row_count = count;
}

// ------------------------------------------------------------ sub-experiments
void free_subexp_list()
{
    // Names were made by strdup and are released with free, while the nodes themselves use delete;
    // the list head ends null.
    while (subexp_list) {
        SubexpName *s = subexp_list;
        subexp_list = s->next;
        std::free(s->name);
        delete s;
    }
}

void create_subexp_link()
{
    // The old list is freed first, so every early return leaves the list empty.
    free_subexp_list();
    // Without an experiment directory (the host did not answer) the list is empty.
    if (!*parse_expdir())
        return;
    // Only directories under the experiment's subexp directory count; stat follows symbolic links,
    // so a link to a directory is listed too, and an entry whose stat fails is skipped.
    std::string dir = std::string(parse_expdir()) + "/subexp";
    DIR *d = ::opendir(dir.c_str());
    if (!d)
        return;
    std::vector<std::string> names;
    while (struct dirent *e = ::readdir(d)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0)
            continue;
        std::string path = dir + "/" + e->d_name;
        struct stat st;
        if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            names.emplace_back(e->d_name);
    }
    ::closedir(d);
    // Name order: the order a user sees in a listing, the same on every file system.
    std::sort(names.begin(), names.end());
    // The tail pointer appends in sorted order.
    SubexpName **tail = &subexp_list;
    for (const std::string &n : names) {
        char *copy = ::strdup(n.c_str());
        // On an allocation failure the list stops and keeps the names gathered so far.
        if (!copy)
            break;
        auto *s = new (std::nothrow) SubexpName{copy, nullptr};
        if (!s) {
            std::free(copy);
            break;
        }
        *tail = s;
        tail = &s->next;
    }
}

// Fills one placeholder choice with the first name and puts one generated
// choice per further name behind it.
void add_ch_subnode(ChoiceNode *choice)
{
    if (!choice || choice->mark != SUB_PLACEHOLDER || !subexp_list)
        return;
    // The placeholder's label becomes a heap copy of the first name.
    choice->label = ::strdup(subexp_list->name);
    ChoiceNode *at = choice;
    for (SubexpName *s = subexp_list->next; s; s = s->next) {
        // Generated choices live on the heap and carry the generated mark so that free_ch_subnode
        // can find them. Example: names a, b, c make the placeholder "a", followed by "b" and "c"
        // before its former successor.
        auto *c = new (std::nothrow) ChoiceNode{};
        if (!c)
            return;
        c->number = 1;
        c->mark = SUB_GENERATED;
        c->label = ::strdup(s->name);
        c->head = choice->head;
        c->next = at->next;
        at->next = c;
        at = c;
    }
}

void add_xv_subnode(ValueNode *value)
{
    if (!value || value->mark != SUB_PLACEHOLDER || !subexp_list)
        return;
    // Same expansion as for choices, done on a value list.
    value->text = ::strdup(subexp_list->name);
    ValueNode *at = value;
    for (SubexpName *s = subexp_list->next; s; s = s->next) {
        auto *v = new (std::nothrow) ValueNode{};
        if (!v)
            return;
        v->mark = SUB_GENERATED;
        v->text = ::strdup(s->name);
        v->next = at->next;
        at->next = v;
        at = v;
    }
}

// Items with choices get their choice placeholders expanded; value statements get their value
// placeholders expanded; other items are left alone.
void add_subexp_data(ItemNode *item)
{
    if (!item || !subexp_list)
        return;
    if (ChoiceHead *h = item_choices(item)) {
        for (ChoiceNode *c = h->first; c; c = c->next)
            if (c->mark == SUB_PLACEHOLDER) {
                add_ch_subnode(c);
                // Skips the nodes just inserted, so the loop continues after them and every
                // placeholder in the list is expanded once.
                while (c->next && c->next->mark == SUB_GENERATED)
                    c = c->next;
            }
    } else if (item->type == DEF_CHOICE_VALUE || item->type == DEF_MENU_VALUE || item->type == DEF_VALUE ||
               item->type == DEF_CHOICE_EXEC) {
        for (ValueNode *v = item_values(item); v; v = v->next)
            if (v->mark == SUB_PLACEHOLDER) {
                add_xv_subnode(v);
                while (v->next && v->next->mark == SUB_GENERATED)
                    v = v->next;
            }
    }
}

void free_ch_subnode(ChoiceHead *head)
{
    if (!head)
        return;
    // A pointer to the link lets a generated node be unlinked, including the first one, without a
    // special case.
    ChoiceNode **pp = &head->first;
    while (*pp) {
        ChoiceNode *c = *pp;
        if (c->mark == SUB_GENERATED) {
            *pp = c->next;
            std::free(const_cast<char *>(c->label));
            delete c;
            continue;
        }
        if (c->mark == SUB_PLACEHOLDER) {
            std::free(const_cast<char *>(c->label));
            c->label = nullptr;
        }
        // Values and execs may name freed texts; the value rules give them again.
        c->value = nullptr;
        c->exec = nullptr;
        pp = &c->next;
    }
}

void free_xv_subnode(ItemNode *item)
{
    if (!item)
        return;
    ValueNode *prev = nullptr;
    // Reads the item's data as a value list directly, so callers must pass only value statements,
    // as free_subexp_data does.
    ValueNode *v = static_cast<ValueNode *>(item->data);
    while (v) {
        ValueNode *next = v->next;
        if (v->mark == SUB_GENERATED) {
            // Removing the first node moves the item's data pointer to the next node.
            if (prev)
                prev->next = next;
            else
                item->data = next;
            std::free(const_cast<char *>(v->text));
            delete v;
            v = next;
            continue;
        }
        if (v->mark == SUB_PLACEHOLDER) {
            std::free(const_cast<char *>(v->text));
            v->text = nullptr;
        }
        prev = v;
        v = next;
    }
}

void free_subexp_data(ItemNode *item)
{
    if (!item)
        return;
    // Dispatches like add_subexp_data, so each list is freed the way it was filled.
    if (ChoiceHead *h = item_choices(item))
        free_ch_subnode(h);
    else if (item->type == DEF_CHOICE_VALUE || item->type == DEF_MENU_VALUE || item->type == DEF_VALUE ||
             item->type == DEF_CHOICE_EXEC)
        free_xv_subnode(item);
}

namespace {

// Texts of a row's placeholders and generated nodes, before they are freed.
void collect_heap_texts(const RowNode *row, std::vector<const char *> &out)
{
    // Only items flagged for sub-experiments are searched, and only placeholder and generated
    // texts are recorded.
    for (const ItemNode *it = row->first_item; it; it = it->next) {
        if (!it->has_subexp)
            continue;
        if (const ChoiceHead *h = item_choices(it)) {
            for (const ChoiceNode *c = h->first; c; c = c->next)
                if (c->mark != SUB_PLAIN && c->label)
                    out.push_back(c->label);
        } else {
            for (const ValueNode *v = item_values(it); v; v = v->next)
                if (v->mark != SUB_PLAIN && v->text)
                    out.push_back(v->text);
        }
    }
}

// Before the names are freed, nothing may keep pointing to them: every choice of the
// row loses its value and exec (the value rules give them again), and an
// input or text whose default came from a name loses it.
void forget_heap_texts(RowNode *row, const std::vector<const char *> &freed)
{
    // Choice values and exec texts are cleared unconditionally; input and text defaults are
    // cleared only when their pointer equals one of the collected texts, because set_node_value
    // shares the pointer instead of copying it.
    auto was_freed = [&](const char *p) { return p && std::find(freed.begin(), freed.end(), p) != freed.end(); };
    for (ItemNode *it = row->first_item; it; it = it->next) {
        if (ChoiceHead *h = item_choices(it)) {
            for (ChoiceNode *c = h->first; c; c = c->next) {
                c->value = nullptr;
                c->exec = nullptr;
            }
        } else if (InputData *d = item_input(it)) {
            if (was_freed(d->text))
                d->text = nullptr;
        } else if (TextData *td = item_textdata(it)) {
            if (was_freed(td->text))
                td->text = nullptr;
        }
    }
}

} // namespace

// Per row: collect the heap texts, clear every reference to them, then free the nodes. Collection
// and clearing come first because the comparison needs the addresses before they are released.
// Only the same row is searched, matching set_node_value, which never looks outside its row.
void free_subexp_nodes(DefNode *def)
{
    if (!def)
        return;
    std::vector<const char *> freed;
    for (RowNode *r = def->first_row; r; r = r->next) {
        if (!r->has_subexp)
            continue;
        freed.clear();
        collect_heap_texts(r, freed);
        forget_heap_texts(r, freed);
        for (ItemNode *it = r->first_item; it; it = it->next)
            if (it->has_subexp)
                free_subexp_data(it);
    }
}

void update_subexp_data(DefNode *def)
{
    // Expands without freeing first, so it fits a fresh parse; assign_entry_value calls it after
    // checking def.
    create_subexp_link();
    for (RowNode *r = def->first_row; r; r = r->next)
        if (r->has_subexp)
            for (ItemNode *it = r->first_item; it; it = it->next)
                if (it->has_subexp)
                    add_subexp_data(it);
}

// Full refresh: free the old expansion, reread the directory, expand again, and reassign values in
// each sub-experiment row, since freeing cleared its choice values and shared defaults. Rows
// without sub-experiments keep their values.
void check_update_subexp(DefNode *def)
{
    if (!def)
        return;
    free_subexp_nodes(def);
    create_subexp_link();
    for (RowNode *r = def->first_row; r; r = r->next) {
        if (!r->has_subexp)
            continue;
        for (ItemNode *it = r->first_item; it; it = it->next)
            if (it->has_subexp)
                add_subexp_data(it);
        assign_item_value(r->first_item);
    }
}
