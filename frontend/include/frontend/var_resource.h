// The X resource database of the front end and the icon records made from
// it: IconInfo, its lookups and the lists of icons.
#pragma once

#include <X11/Xlib.h>
#include <X11/Xresource.h>

#include <ctime>
#include <deque>
#include <string>
#include <vector>

struct IconNode;
struct IconInfo;
struct TevlaPanel;    // an open definition panel (panel windows)
struct ButtonWindow;  // the button window of an icon's children

extern XrmDatabase dbase;

// Uses db as the application's database (no ownership change).
void set_resource_database(XrmDatabase db);

// The string value of name in dbase, looked up with resource class cls, or
// none. name is a resource path such as "*Tevla*Main*title".
const char *get_x_resource(const char *cls, const char *name);

// Stores a string value in dbase (creating the database when there is none).
void put_x_resource(const char *name, const char *value);

// Icon kinds.
enum : int {
    KIND_PLAIN = 0,
    KIND_CUSTOM = 4,
    KIND_GO = 5,
    KIND_DEF = 10,
    KIND_MENU = 11,
    KIND_ROOT = 90,
};

// Definition types.
enum : int {
    DEFKIND_RT = 2,
    DEFKIND_ACQUIRE = 6,
    DEFKIND_PROCESS = 7,
    DEFKIND_PLOT = 8,
    DEFKIND_ARCHIVE = 9,
};

struct HelpLine {
    std::string text;
    int length = 0;
};

// Drawing record of an icon button (image and drawing state).
struct IconDraw {
    int kind = 0;
    int width = 0, height = 0;          // current size of the button
    int lastWidth = 0, lastHeight = 0;  // size at the last drawing
    int pixWidth = 0, pixHeight = 0;
    Pixmap pixmap = 0;
    int pressed = 0;
    void *widget = nullptr;             // the button's widget
    void *shell = nullptr;              // the window shell that holds it
    int stripX = 0, stripY = 0, stripWidth = 0, stripHeight = 0;
    IconInfo *info = nullptr;
    void *strip = nullptr;              // the strip beside or below the button, or none
    int stripPressed = 0;               // a press on the strip's control in progress
    int stripInside = 0;                // that press is still inside the control
};

// One record per icon shown in a button window, and one per panel opened
// without an icon. Made once, kept for the life of the process.
struct IconInfo {
    int kind = KIND_PLAIN;
    int width = 16, height = 16;
    int selected = 1;
    int show = 1, usable = 1;
    int enabled = 1;
    int strip = 0;
    int defKind = 0;
    int copyDef = 1;
    const char *name = nullptr;        // resource "name" (points into names)
    std::string resPath;
    // Attributes: empty with has_* false when absent.
    std::string def, defoutput, call, exec, action, openAction, doAction, closeAction;
    bool has_def = false, has_defoutput = false, has_call = false, has_exec = false, has_action = false,
         has_openAction = false, has_doAction = false, has_closeAction = false;
    std::vector<HelpLine> helpLines;
    int tipWidth = 0, tipHeight = 0;   // size of the help tip, once computed
    void (*callback)(IconInfo *info, int arg) = nullptr;
    IconDraw *draw = nullptr;
    IconNode *node = nullptr;
    TevlaPanel *panel = nullptr;
    time_t defTime = -1;               // modification time of the definition found last
    ButtonWindow *subWindow = nullptr;
    IconInfo *next = nullptr;
    // Button window bookkeeping.
    int parentKind = 0;
    IconInfo *parent = nullptr;
    IconInfo *prev = nullptr;
    int vertical = 0;
    int resizable = 1;
    int built = 0;
    int busy = 0;
    int fullOpen = 0;
    int compactOpen = 0;
    IconDraw *compact = nullptr;
    GC gc = nullptr;
    unsigned long topShadow = 0, bottomShadow = 0, background = 9999;
    // Icon image.
    int ncolors = 0;
    int hasImage = 0;
    std::vector<std::string> keys;     // the characters of each colour entry
    std::vector<unsigned long> pixels; // pixel of each entry; entry ncolors is the background
    // Colour entry of each point, row by row (ncolors: background). The
    // pixels are kept whole, so an image shows its true colours on a
    // display of any depth.
    std::vector<unsigned int> image;
    // The resource "name", owned here.
    std::string nameText;
    // Links of the common lists.
    IconInfo *comNext = nullptr;
};

// The icon records, which live for the program's life, and the lists
// through them. The one instance is icon_records; a test starts from a
// fresh one with icon_records = IconRecords{}.
struct IconRecords {
    std::deque<IconInfo> icons;       // owns every IconInfo
    std::deque<IconDraw> draws;       // owns every IconDraw
    IconInfo *comList = nullptr;      // every icon with an action, in creation order
    IconInfo *comTail = nullptr;
    IconInfo *custList = nullptr;     // the first CUSTOM icon
    IconInfo *goList = nullptr;       // the first GO icon
};
extern IconRecords icon_records;

// A new record from the node's resources, or none when memory runs out.
IconInfo *create_icon_info(IconNode *node, int kind);

// One attribute: "%s.%s" of path and key (class path), else, when the icon
// has a name, "*%s.%s" of the name and key (class the name).
const char *get_icon_resource(IconInfo *info, const char *path, const char *key);

// Enters an icon with an action into comList (at the tail).
void link_com_list(IconInfo *info);

// The icon named by a host command or a command string, or none.
IconInfo *get_icon_by_name(const char *name);
