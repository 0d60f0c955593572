// Start-up of tevla in its two modes, the main window and the exits.
#include "frontend/tevla_ui.h"

#include "common/numparse.h"
#include "common/report.h"
#include "common/strutil.h"
#include "frontend/button_parser.h"
#include "frontend/notices.h"
#include "frontend/panel_ops.h"
#include "frontend/parse_link.h"
#include "frontend/tevla.h"
#include "frontend/tevla_buttons.h"
#include "frontend/tevla_env.h"
#include "frontend/tevla_subwins.h"
#include "frontend/var_resource.h"
#include "frontend/zelt_channel.h"
#include "hostlink/hostlink.h"
#include "ol/ol.h"

#include <dirent.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <X11/Xutil.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// Set up once by tevla_main when the toolkit is initialized, and used by every X call in the front
// end.
XtAppContext appContext = nullptr;
Widget appShell = nullptr;
Widget mainShell = nullptr;
Display *dpy = nullptr;
int screen_num = 0;
Pixel blackPixel = 0;
int screenDepth = 0;
XFontStruct *mainFont = nullptr;
std::string mainFontName = "8x13";
Pixel redPixel = 0, greenPixel = 0, lightGrayPixel = 0;
// Indexed in the order of the names in allocate_colors; entry 4 (LightGray) decides whether
// init_tevla_prog paints the main window's background itself.
bool colorsAllocated[5];

namespace {

// True when the main window is a transient shell rather than the application shell; main_up and
// tevla_main then pop it up instead of mapping appShell.
bool main_is_transient = false;

// Each word is one option; its value follows the option letters.
int option_int(const char *word)
{
    // word + 2 skips the '-' and the option letter, so "-I5" gives 5.
    return leading_int_clamped(word + 2);
}

xwin_id option_window(const char *word)
{
    // Parsed as a decimal window id; a word with no digits after the letter gives 0, which callers
    // treat as no window.
    return std::strtoul(word + 2, nullptr, 10);
}

void debug_option(const char *word)
{
    // "-d3" sets debug to 3, which the decrement below turns into 2; a bare "-d" only lowers the
    // current level by one. Preview is switched on in both cases.
    if (word[2])
        tevla_state.debug = leading_int_clamped(word + 2);
    if (tevla_state.debug > 0)
        tevla_state.debug--;
    tevla_state.do_preview = 1;
}

void open_channel(const char *word)
{
    initZeltComm(word + 2);
    tevla_state.out_ok = 1;
}

// The frame window (the child of the root) that holds win, or win.
Window frame_of(Window win)
{
    // Climbs from win through its parents until the next parent is the root. The child list of
    // each step is freed at once. If a query fails, win itself is returned.
    Window root, parent, *kids = nullptr;
    unsigned int n;
    Window w = win;
    for (;;) {
        if (!XQueryTree(dpy, w, &root, &parent, &kids, &n))
            return win;
        if (kids)
            XFree(kids);
        if (parent == root || parent == None)
            return w;
        w = parent;
    }
}

// Installed around requests on windows of other clients, which may be gone; returning 0 lets the
// program go on.
int ignore_x_error(Display *, XErrorEvent *)
{
    return 0;
}

void allocate_colors()
{
    static const char *names[5] = {"red", "green", "blue", "gray", "LightGray"};
    // Blue and gray are allocated too, as they always were, but not drawn with.
    Pixel blue = 0, gray = 0;
    Pixel *pixels[5] = {&redPixel, &greenPixel, &blue, &gray, &lightGrayPixel};
    Colormap cmap = DefaultColormap(dpy, screen_num);
    for (int i = 0; i < 5; i++) {
        XColor c, exact;
        // A colour that can't be allocated leaves its pixel at the earlier value and its flag
        // false.
        colorsAllocated[i] = XAllocNamedColor(dpy, cmap, names[i], &c, &exact) != 0;
        if (colorsAllocated[i])
            *pixels[i] = c.pixel;
    }
}

void user_name()
{
    struct passwd *pw = getpwuid(getuid());
    // UserName becomes empty when the real uid has no passwd entry.
    bounded_copy(tevla_state.UserName, sizeof tevla_state.UserName, pw && pw->pw_name ? pw->pw_name : "");
}

void init_tevla_resource()
{
    XrmDatabase db = XtDatabase(dpy);
    std::string file = find_defaults_file();
    // Without a defaults file the program leaves at once with EXIT_OK.
    if (file.empty()) {
        std::fputs(MSG_NO_DEFAULTS, stderr);
        std::exit(EXIT_OK);
    }
    // True makes entries of the defaults file override those already in the display's database.
    XrmCombineFileDatabase(file.c_str(), &db, True);
    set_resource_database(db);
    read_button_resource(1, file.c_str());
    if (tevla_state.debug >= 3) {
        // Written under a temporary name and renamed: a link planted at the
        // fixed name is replaced, never followed.
        char tmp[] = "/tmp/tevladefXXXXXX";
        int fd = mkstemp(tmp);
        if (fd >= 0) {
            close(fd);
            XrmPutFileDatabase(db, tmp);
            if (std::rename(tmp, "/tmp/tevladef") != 0)
                unlink(tmp);
        }
    }
}

void set_up_defaults()
{
    // The dialog mode skips the colours and the defaults file, and uses the display's database as
    // it is.
    if (!tevla_state.isDialog)
        allocate_colors();
    // read_zelt_dirs returns -1 on success; any other value is the exit status to leave with.
    int rc = read_zelt_dirs();
    if (rc >= 0)
        std::exit(rc);
    std::memset(tevla_state.rt_file, 0, sizeof tevla_state.rt_file);
    tevla_state.proc_pid = static_cast<int>(getpid());
    // UserName must be known before init_system_env looks up the group and before the dialog
    // removes old run-time files.
    user_name();
    if (tevla_state.isDialog) {
        set_resource_database(XtDatabase(dpy));
        return;
    }
    init_tevla_resource();
    build_icon_button_class();
    if (!button_resources.tevlaRoot) {
        std::fputs(MSG_NO_TREE1, stderr);
        std::fputs(MSG_NO_TREE2, stderr);
        std::exit(EXIT_OK);
    }
}

// A resource name of this class: "*<class>" followed by tail.
std::string res(const char *tail)
{
    // With topClassName "Tevla", res("*font") gives "*Tevla*font".
    return "*" + tevla_state.topClassName + tail;
}

bool is_no(const char *v)
{
    // Only "no" and "No" count as no; a missing resource (null) does not.
    return v && (std::strcmp(v, "no") == 0 || std::strcmp(v, "No") == 0);
}

void main_resize(Widget w, XtPointer, XEvent *ev, Boolean *)
{
    if (ev->type != ConfigureNotify)
        return;
    XtRemoveEventHandler(w, StructureNotifyMask, False, main_resize, nullptr);
    Window win = XtWindow(w);
    Window child;
    int x = 0, y = 0;
    XTranslateCoordinates(dpy, win, DefaultRootWindow(dpy), 0, 0, &x, &y, &child);
    XWindowAttributes fa;
    Window frame = frame_of(win);
    if (!(tevla_state.decorWidth > 0 && tevla_state.decorHeight > 0) && XGetWindowAttributes(dpy, frame, &fa)) {
        tevla_state.decorHeight = y - fa.y;
        tevla_state.decorWidth = x - fa.x;
    }
    if (tevla_state.decorHeight < 0 || tevla_state.decorHeight >= 51)
        tevla_state.decorHeight = 29;
    if (tevla_state.decorWidth < 0 || tevla_state.decorWidth >= 26)
        tevla_state.decorWidth = 5;
    if (tevla_state.debug > 1)
        std::fprintf(stderr, " decoration %d %d\n", tevla_state.decorWidth, tevla_state.decorHeight);
}

void vis_event_proc(Widget, XtPointer, XEvent *ev, Boolean *)
{
    // Partly obscured or fully obscured both count as not visible.
    if (ev->type == VisibilityNotify)
        tevla_state.tevlaWinVisible = ev->xvisibility.state == VisibilityUnobscured ? 1 : 0;
}

void OlitExit(Widget, XtPointer)
{
    exit_cb();
}

// Hooks of the host channel.
void wake_main()
{
    // Sends a zeroed MotionNotify to the main window so that an event arrives on the display;
    // nothing is sent before the window exists.
    if (!mainShell || !XtWindow(mainShell))
        return;
    XEvent ev;
    std::memset(&ev, 0, sizeof ev);
    ev.type = MotionNotify;
    ev.xmotion.display = dpy;
    ev.xmotion.window = XtWindow(mainShell);
    XSendEvent(dpy, XtWindow(mainShell), True, NoEventMask, &ev);
    XFlush(dpy);
}

void main_up()
{
    if (!mainShell)
        return;
    if (main_is_transient)
        XtPopup(mainShell, XtGrabNone);
    if (XtWindow(mainShell))
        XMapRaised(dpy, XtWindow(mainShell));
    XFlush(dpy);
}

void main_down()
{
    if (tevla_state.masterWin) {
        // XSync runs before the old handler comes back, so an error from raising a vanished master
        // window reaches ignore_x_error.
        XErrorHandler old = XSetErrorHandler(ignore_x_error);
        XRaiseWindow(dpy, static_cast<Window>(tevla_state.masterWin));
        XSync(dpy, False);
        XSetErrorHandler(old);
    }
}

void main_unmap()
{
    if (mainShell && XtWindow(mainShell)) {
        XUnmapWindow(dpy, XtWindow(mainShell));
        XFlush(dpy);
    }
}

void exec_commands(const char *cmd)
{
    button_exec_proc(nullptr, cmd);
}

void close_all()
{
    close_chain_button(button_windows.rootButton);
}

void install_hooks()
{
    // Connects the host channel's callbacks to this front end's functions; tevla_main installs
    // them before either mode is set up.
    host_channel.hooks.alert = alertMessage;
    host_channel.hooks.exit_program = exit_cb;
    host_channel.hooks.wake = wake_main;
    host_channel.hooks.main_up = main_up;
    host_channel.hooks.main_down = main_down;
    host_channel.hooks.main_unmap = main_unmap;
    host_channel.hooks.setup_new_exp = setup_new_exp;
    host_channel.hooks.exec_commands = exec_commands;
    host_channel.hooks.close_all = close_all;
    host_channel.hooks.close_icon = close_chain_button;
    host_channel.hooks.select_icon = select_icon;
    host_channel.hooks.mask_icon = mask_icon;
    host_channel.hooks.go_released = go_released;
    host_channel.hooks.custom_open = custom_open;
    host_channel.hooks.opendef = open_no_icon_def_win;
    host_channel.hooks.show_macro = disp_macro_info;
    // Without its host the front end can do nothing: it leaves with it.
    host_channel.hooks.host_gone = exit_cb;
}

void load_main_font()
{
    std::string name = "8x13";
    if (const char *f = get_x_resource(tevla_state.topClassName.c_str(), res("*font").c_str()))
        name = f;
    mainFont = XLoadQueryFont(dpy, name.c_str());
    // The resource font falls back to "8x13", then to "fixed". mainFontName holds the last name
    // tried, even if that one failed too and mainFont is null.
    if (!mainFont && name != "8x13") {
        name = "8x13";
        mainFont = XLoadQueryFont(dpy, name.c_str());
    }
    if (!mainFont) {
        name = "fixed";
        mainFont = XLoadQueryFont(dpy, name.c_str());
    }
    mainFontName = name;
}

// Sets up the main-window mode. Defaults and the environment files come first, because the buttons
// and resources below depend on them. Event handlers and the pipe input are added last.
void init_tevla_prog()
{
    set_up_defaults();
    init_system_env();
    ol_set_icon_bitmap(appShell, tevla_icon_bits.data(), 48, 48);
    ol_intern_decor_atoms(dpy);
    const char *C = tevla_state.topClassName.c_str();
    bool resizable = !is_no(get_x_resource(C, res("*icon*resizeable").c_str()));
    mainShell = appShell;
    // A main window marked "resizeable: no" becomes a transient shell under appShell.
    if (!resizable) {
        mainShell = ol_transient_shell(C, appShell);
        main_is_transient = true;
    }
    const char *title = get_x_resource(C, res("*Main*title").c_str());
    ol_set_title(mainShell, title ? title : C);
    const char *geom = get_x_resource(C, res("*Main*geometry").c_str());
    // An explicit geometry resource wins. Otherwise mainDim, which place_from_master computed, is
    // used, but only for a resizable window; else the window goes to "+0+0".
    if (!geom) {
        if (resizable && tevla_state.mainDim[0])
            geom = tevla_state.mainDim;
        else
            geom = "+0+0";
    }
    ol_set_geometry(mainShell, geom);
    bool own_background = get_x_resource(C, res("*background").c_str()) == nullptr;
    // When no background resource exists, LightGray is supplied as a resource, and it is also set
    // directly below if that colour could be allocated.
    if (own_background)
        put_x_resource(res("*background").c_str(), "LightGray");
    load_main_font();

    Widget form = ol_form(mainShell, "Main");
    if (own_background && colorsAllocated[4]) {
        ol_set_background(mainShell, lightGrayPixel);
        ol_set_background(form, lightGrayPixel);
    }
    IconInfo *root = create_main_buttons(form);
    if (!root) {
        std::fputs(MSG_NO_MEMORY, stderr);
        std::exit(EXIT_OK);
    }
    if (tevla_state.mainDim[0]) {
        int x = 0, y = 0;
        unsigned w, h;
        // "300x400+10+20" sets decorWidth 10 and decorHeight 20; when both come out positive,
        // main_resize keeps them instead of measuring.
        int flags = XParseGeometry(tevla_state.mainDim, &x, &y, &w, &h);
        if (flags & XValue)
            tevla_state.decorWidth = (flags & XNegative) ? x - 1 : x;
        if (flags & YValue)
            tevla_state.decorHeight = (flags & YNegative) ? y - 1 : y;
    }
    if (const char *d = get_x_resource(C, res("*debug").c_str()))
        if (std::strcmp(d, "yes") == 0 || std::strcmp(d, "Yes") == 0)
            tevla_state.do_preview = 1;
    create_help_window(appShell);
    XtAddEventHandler(mainShell, StructureNotifyMask, False, main_resize, nullptr);
    XtAddEventHandler(mainShell, VisibilityChangeMask, False, vis_event_proc, nullptr);
    set_pipe_in_func();
}

// Sets up the single-definition dialog mode: names, placement, one definition record, then the
// panel itself.
void init_dialog_prog()
{
    set_up_defaults();
    // This is recorded before set_dialog_names, which fills in a default output file when none was
    // given.
    bool outGiven = tevla_state.outFile[0] != '\0';
    set_dialog_names();
    mainShell = appShell;
    const char *C = tevla_state.topClassName.c_str();
    ol_set_title(appShell, tevla_state.defName.c_str());
    ol_set_icon_name(appShell, tevla_state.defName.c_str());
    if (const char *g = get_x_resource(C, res("*geometry").c_str()))
        ol_set_geometry(appShell, g);
    if (const char *v = get_x_resource(C, res("*x").c_str()))
        tevla_state.win_x = leading_int_clamped(v);
    if (const char *v = get_x_resource(C, res("*y").c_str()))
        tevla_state.win_y = leading_int_clamped(v);
    // When a host shell is known and a coordinate is still unset (negative), that coordinate is
    // placed relative to the shell: a shell at (200,100) gives (340,130).
    if (tevla_state.zeltShell && (tevla_state.win_x < 0 || tevla_state.win_y < 0)) {
        XErrorHandler old = XSetErrorHandler(ignore_x_error);
        Window child;
        int x, y;
        if (XTranslateCoordinates(dpy, static_cast<Window>(tevla_state.zeltShell), DefaultRootWindow(dpy), 0, 0, &x, &y,
                                  &child)) {
            if (tevla_state.win_x < 0)
                tevla_state.win_x = x + 140;
            if (tevla_state.win_y < 0)
                tevla_state.win_y = y + 30;
        }
        XSync(dpy, False);
        XSetErrorHandler(old);
    }
    // With both coordinates known, a "+x+y" geometry is set. With one known, the other is taken as
    // 0.
    if (tevla_state.win_x >= 0 && tevla_state.win_y >= 0)
        ol_set_geometry(appShell, strprintf("+%d+%d", tevla_state.win_x, tevla_state.win_y).c_str());
    else if (tevla_state.win_x >= 0 || tevla_state.win_y >= 0)
        ol_set_position(appShell, tevla_state.win_x >= 0 ? tevla_state.win_x : 0, tevla_state.win_y >= 0 ? tevla_state.win_y : 0);
    ol_set_icon_bitmap(appShell, dialog_icon_bits.data(), 48, 48);
    ol_intern_decor_atoms(dpy);

    // The record that stands for the definition.
    static IconNode node;
    node.name = tevla_state.defName;
    node.resPath = tevla_state.defName;
    node.iconFile = tevla_state.defName;
    IconInfo *info = create_icon_info(&node, KIND_DEF);
    if (!info)
        std::exit(EXIT_OK);
    info->nameText = tevla_state.defName;
    info->name = info->nameText.c_str();
    info->def = tevla_state.defFile;
    info->has_def = true;
    // An output file is attached when -P gave one or the definition path is relative.
    if (outGiven || tevla_state.defFile[0] != '/') {
        info->defoutput = tevla_state.outFile;
        info->has_defoutput = true;
    }
    tevla_state.custom_flag = 1;
    // Stale run-time files go before the panel is built: building it may
    // already hand the host a run-time file (the first choices' commands).
    int removed = remove_rt_files("/tmp", tevla_state.UserName, tevla_state.defName.c_str());
    if (tevla_state.debug > 0 && removed > 0)
        std::fprintf(stderr, " removed %d old run-time files\n", removed);
    if (open_dialog_panel(appShell, info) < 0)
        std::exit(EXIT_OK);
    set_pipe_in_func();
}

} // namespace

// ---------------------------------------------------------------- pure parts

void parse_tevla_argvs(int argc, char **argv)
{
    // Options come as one word, "-Xvalue". Words not starting with '-', a bare "-" and unknown
    // letters are skipped, and a repeated option overwrites the earlier one.
    for (int i = 1; i < argc; i++) {
        const char *w = argv[i];
        if (w[0] != '-' || !w[1])
            continue;
        switch (w[1]) {
        case 'I': tevla_state.in_pipe = option_int(w); break;
        case 'M': tevla_state.masterWin = option_window(w); break;
        case 'O': tevla_state.buttonWin = option_window(w); break;
        case 'd': debug_option(w); break;
        case 'h': open_channel(w); break;
        default: break;
        }
    }
}

void parse_dialog_argvs(int argc, char **argv)
{
    for (int i = 1; i < argc; i++) {
        const char *w = argv[i];
        if (w[0] != '-' || !w[1])
            continue;
        // -P, -Q, -x and -y take their value from the next word, which is then skipped; as the
        // last word they have no effect.
        const char *next = i + 1 < argc ? argv[i + 1] : nullptr;
        switch (w[1]) {
        case 'I': tevla_state.in_pipe = option_int(w); break;
        case 'O': tevla_state.out_pipe = option_int(w); break;
        case 'S': tevla_state.zeltShell = option_window(w); break;
        case 'W': tevla_state.zelt_wait = 1; break;
        case 'd': debug_option(w); break;
        case 'h': open_channel(w); break;
        case 'P':
            if (next) {
                bounded_copy(tevla_state.outFile, sizeof tevla_state.outFile, next);
                i++;
            }
            break;
        case 'Q':
            if (next) {
                bounded_copy(tevla_state.defFile, sizeof tevla_state.defFile, next);
                i++;
            }
            break;
        case 'x':
            if (next) {
                tevla_state.win_x = leading_int_clamped(next);
                i++;
            }
            break;
        case 'y':
            if (next) {
                tevla_state.win_y = leading_int_clamped(next);
                i++;
            }
            break;
        default: break;
        }
    }
    // The pipe channel is open once the host gave its descriptor.
    if (tevla_state.zelt_wait && tevla_state.out_pipe >= 0 && tevla_state.out_ok < 0)
        tevla_state.out_ok = 1;
}

// Returns -1 when both directories are set, or EXIT_ENV after printing why. zeltsystem defaults to
// "/zelt"; zeltuser is required. Either one is rejected when longer than DIR_NAME_MAX.
int read_zelt_dirs()
{
    const char *s = std::getenv("zeltsystem");
    if (s) {
        if (std::strlen(s) >= DIR_NAME_MAX + 1) {
            std::fputs(MSG_SYSTEM_LONG, stdout);
            std::fflush(stdout);
            return EXIT_ENV;
        }
        bounded_copy(tevla_state.systemdir, sizeof tevla_state.systemdir, s);
    } else {
        bounded_copy(tevla_state.systemdir, sizeof tevla_state.systemdir, "/zelt");
    }
    const char *u = std::getenv("zeltuser");
    if (!u) {
        std::fputs(MSG_USER_MISSING, stdout);
        std::fflush(stdout);
        return EXIT_ENV;
    }
    if (std::strlen(u) >= DIR_NAME_MAX + 1) {
        std::fputs(MSG_USER_LONG, stdout);
        std::fflush(stdout);
        return EXIT_ENV;
    }
    bounded_copy(tevla_state.userdir, sizeof tevla_state.userdir, u);
    return -1;
}

// Derives mainDim from the master window. The width is the master's width. The height reaches from
// the top of the master down to the button window (or the master itself), less the frame's side
// width. The x and y are the frame's position. With the frame at (100,80), the master at (105,109)
// and the button window at y 409, the height is 409-109-5=295, and mainDim becomes
// "<width>x295+100+80". Nothing is stored unless the height and width are positive.
void place_from_master()
{
    if (!tevla_state.masterWin || !dpy)
        return;
    XErrorHandler old = XSetErrorHandler(ignore_x_error);
    Window root = DefaultRootWindow(dpy), child;
    int bx = 0, by = 0, mx = 0, my = 0;
    bool ok = XTranslateCoordinates(dpy, static_cast<Window>(tevla_state.buttonWin ? tevla_state.buttonWin : tevla_state.masterWin), root, 0, 0, &bx,
                                    &by, &child);
    ok = XTranslateCoordinates(dpy, static_cast<Window>(tevla_state.masterWin), root, 0, 0, &mx, &my, &child) && ok;
    XWindowAttributes ma, fa;
    bool have_master = XGetWindowAttributes(dpy, static_cast<Window>(tevla_state.masterWin), &ma);
    XSync(dpy, False);
    if (ok && have_master) {
        Window frame = frame_of(static_cast<Window>(tevla_state.masterWin));
        int x, y, height;
        if (XGetWindowAttributes(dpy, frame, &fa)) {
            height = by - my - (mx - fa.x);
            x = fa.x;
            y = fa.y;
        } else {
            // Without frame attributes, the origin is the master's position less 5 (not below 0),
            // and the height is the button window's y from there, less 10.
            x = mx - 5 < 0 ? 0 : mx - 5;
            y = my - 5 < 0 ? 0 : my - 5;
            height = by - y - 10;
        }
        if (height > 0 && ma.width > 0)
            bounded_copy(tevla_state.mainDim, sizeof tevla_state.mainDim, strprintf("%dx%d+%d+%d", ma.width, height, x, y));
    }
    XSync(dpy, False);
    XSetErrorHandler(old);
}

// "/a/b/spin.def" gives defName "spin"; an empty base gives "x". The default output file is
// "<user>_<def>_out". A relative output name is placed under /tmp, so the last '/' always splits
// outFile into outDir and outName.
void set_dialog_names()
{
    std::string f = tevla_state.defFile;
    size_t slash = f.rfind('/');
    std::string base = slash == std::string::npos ? f : f.substr(slash + 1);
    size_t dot = base.rfind('.');
    if (dot != std::string::npos)
        base.resize(dot);
    tevla_state.defName = base.empty() ? "x" : base;
    if (!tevla_state.outFile[0])
        std::snprintf(tevla_state.outFile, sizeof tevla_state.outFile, "%s_%s_out", tevla_state.UserName, tevla_state.defName.c_str());
    if (tevla_state.outFile[0] != '/') {
        std::string rel = tevla_state.outFile;
        std::snprintf(tevla_state.outFile, sizeof tevla_state.outFile, "/tmp/%s", rel.c_str());
    }
    std::string o = tevla_state.outFile;
    size_t s = o.rfind('/');
    bounded_copy(tevla_state.outDir, sizeof tevla_state.outDir, o.substr(0, s));
    tevla_state.outName = o.substr(s + 1);
}

int remove_rt_files(const char *dir, const char *user, const char *def)
{
    // Matches names starting with "<user><def>rt".
    std::string prefix = std::string(user ? user : "") + (def ? def : "") + "rt";
    DIR *d = opendir(dir);
    if (!d)
        return 0;
    int removed = 0;
    // Names are collected first and unlinked only after the directory is closed.
    std::vector<std::string> names;
    while (struct dirent *e = readdir(d)) {
        if (std::strncmp(e->d_name, prefix.c_str(), prefix.size()) == 0)
            names.emplace_back(e->d_name);
    }
    closedir(d);
    for (const auto &n : names) {
        std::string path = std::string(dir) + "/" + n;
        struct stat st;
        // Only our own files, never directories.
        if (lstat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode) && st.st_uid == getuid() &&
            unlink(path.c_str()) == 0)
            removed++;
    }
    return removed;
}

std::string find_defaults_file()
{
    // The user's templates are tried before the system's; the first readable file wins, and an
    // empty string means neither is readable.
    std::string cands[2] = {std::string(tevla_state.userdir) + "/tevla/templates/tevla_defaults",
                            std::string(tevla_state.systemdir) + "/tevla/templates/tevla_defaults"};
    for (const auto &c : cands)
        if (access(c.c_str(), R_OK) == 0)
            return c;
    return "";
}

Pixel get_focus_pixel(Pixel pixel)
{
    if (!dpy)
        return pixel;
    Colormap cmap = DefaultColormap(dpy, screen_num);
    XColor c;
    c.pixel = pixel;
    XQueryColor(dpy, cmap, &c);
    // A dark colour (every 8-bit component at most 120) is stepped brighter and any other colour
    // darker, by 3 per try. Components at 3 or below stay put. Up to 100 tries are made until the
    // allocated pixel differs from the original. For example, gray (190,190,190) first tries
    // (187,187,187). The original pixel comes back when there is no display or no try succeeds.
    int step = ((c.red >> 8) < 121 && (c.green >> 8) < 121 && (c.blue >> 8) <= 120) ? 3 : -3;
    for (int i = 0; i < 100; i++) {
        auto adj = [&](unsigned short &v) {
            int e = v >> 8;
            if (e > 3)
                e += step;
            if (e < 0)
                e = 0;
            if (e > 255)
                e = 255;
            v = static_cast<unsigned short>(e << 8 | e);
        };
        adj(c.red);
        adj(c.green);
        adj(c.blue);
        XColor a = c;
        if (XAllocColor(dpy, cmap, &a) && a.pixel != pixel)
            return a.pixel;
    }
    return pixel;
}

// ---------------------------------------------------------------- program

void exit_cb()
{
    // Tells the host first, then stops reading from it and closes the display; it never returns.
    cmd_to_zelt(REQ_EXIT);
    remove_pipe_in_func();
    if (dpy)
        XtCloseDisplay(dpy);
    dpy = nullptr;
    std::exit(EXIT_OK);
}

void confirm_exit()
{
    const char *q = get_x_resource("Confirm", res("*Confirm*exit*message").c_str());
    confirmer(q ? q : MSG_EXIT_QUESTION, exit_cb, nullptr);
}

int tevla_main(int argc, char **argv)
{
    // The name the program was started under picks the mode: "dialog" runs the dialog, any other
    // name runs the main window.
    const char *slash = std::strrchr(argv[0], '/');
    const char *base = slash ? slash + 1 : argv[0];
    bounded_copy(tevla_state.prog_name, sizeof tevla_state.prog_name, base);
    tevla_state.topClassName = "Tevla";
    if (std::strcmp(base, "dialog") == 0) {
        tevla_state.isDialog = 1;
        parse_dialog_argvs(argc, argv);
        // The class stays "Tevla" under -W, so those dialogs read the Tevla resources.
        if (!tevla_state.zelt_wait)
            tevla_state.topClassName = "Dialog";
        if (!tevla_state.defFile[0])
            return EXIT_OK;  // nothing to show
    } else {
        parse_tevla_argvs(argc, argv);
    }
    // The toolkit sees only the class name: our options are not its options.
    std::string cls = tevla_state.topClassName;
    // The toolkit sees only the class name: our options are not its options.
    char *xargv[2] = {cls.data(), nullptr};
    int xargc = 1;
    appShell = ol_initialize(&appContext, cls.c_str(), cls.c_str(), &xargc, xargv);
    host_channel.app = appContext;
    dpy = XtDisplay(appShell);
    screen_num = DefaultScreen(dpy);
    blackPixel = BlackPixel(dpy, screen_num);
    screenDepth = DefaultDepth(dpy, screen_num);
    install_hooks();
    link_parse_module();
    link_panel_windows();

    if (tevla_state.isDialog) {
        init_dialog_prog();
    } else {
        // place_from_master must run before init_tevla_prog, whose geometry choice reads the
        // mainDim it fills.
        place_from_master();
        init_tevla_prog();
    }
    ol_add_wm_delete(mainShell, OlitExit, nullptr);
    // appShell is realized unmapped so that, for the shell that is shown, the header can be
    // removed before it first appears.
    XtSetMappedWhenManaged(appShell, False);
    XtRealizeWidget(appShell);
    if (main_is_transient) {
        XtRealizeWidget(mainShell);
        if (!tevla_state.isDialog)
            ol_remove_header(mainShell);
        XtPopup(mainShell, XtGrabNone);
    } else {
        if (!tevla_state.isDialog)
            ol_remove_header(mainShell);
        XtMapWidget(appShell);
    }
    // Counted as visible from the start, until the first VisibilityNotify says otherwise.
    tevla_state.tevlaWinVisible = 1;
    XFlush(dpy);
    XtAppMainLoop(appContext);
    return EXIT_OK;
}
