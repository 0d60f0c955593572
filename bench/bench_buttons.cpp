// Benchmark of the button windows: a main window of 40 icons with 64 by 64
// images and a MENU window of 40 more. Measures, on the display in DISPLAY
// (a private Xvfb from bench/buttons_bench.sh, wide enough for a row of 40):
//  - start of tevla to all 40 icons of the main window drawn;
//  - the MENU window: host "select" to its 40 icons drawn;
//  - redraw of the whole main window on expose (40 icons);
//  - the resident memory of tevla with both windows up;
// against the start of xmessage to its window mapped, in the same run.
// tevla runs with -d3 so that it traces each icon it draws or shows.
//
// usage: bench_buttons TEVLA RUNS
#include <X11/Xlib.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using clock_type = std::chrono::steady_clock;

double ms_since(clock_type::time_point t0)
{
    // Milliseconds elapsed since t0 on the steady clock.
    return std::chrono::duration<double, std::milli>(clock_type::now() - t0).count();
}

double median(std::vector<double> v)
{
    // An empty vector, as after a first run that failed, gives -1 rather than indexing past the
    // end.
    if (v.empty())
        return -1;
    std::sort(v.begin(), v.end());
    // The element at size / 2 of a sorted copy, the upper middle value for an even count.
    return v[v.size() / 2];
}

// A 64 by 64 XPM3 image with 64 colours (two characters per pixel): rings
// and a gradient that differ per icon.
std::string make_xpm(int seed)
{
    // XPM header: 64 wide, 64 high, 64 colours, 2 characters per pixel.
    std::string s = "/* XPM */\nstatic char *i[] = {\n\"64 64 64 2\",\n";
    // 64 symbol characters, one per colour index 0..63.
    const char *alpha = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+-";
    for (int c = 0; c < 64; c++) {
        char line[64];
        int r = (c * 4 + seed * 37) & 255, g = (255 - c * 4 + seed * 11) & 255, b = (c * 13 + seed * 5) & 255;
        // Colour c gets the two-character code alpha[c] alpha[(c + seed) % 64]; the first
        // character already differs for each c, so the 64 codes of one image are distinct.
        std::snprintf(line, sizeof line, "\"%c%c c #%02X%02X%02X\",\n", alpha[c], alpha[(c + seed) % 64], r, g, b);
        s += line;
    }
    for (int y = 0; y < 64; y++) {
        s += '"';
        for (int x = 0; x < 64; x++) {
            int dx = x - 32, dy = y - 32;
            // Pixel colour index from the squared distance to the centre (32, 32), divided by 20 +
            // seed % 7, plus x / 8, kept to 0..63 by the mask: with seed 0 the centre pixel gets 0
            // / 20 + 32 / 8 = 4.
            int c = ((dx * dx + dy * dy) / (20 + seed % 7) + x / 8) & 63;
            s += alpha[c];
            s += alpha[(c + seed) % 64];
        }
        // Every row but the last ends with a comma; the last closes the array.
        s += y < 63 ? "\",\n" : "\"\n};\n";
    }
    return s;
}

void write_file(const std::string &path, const std::string &text)
{
    std::ofstream(path) << text;
}

struct Child {
    pid_t pid = -1;
    // The read end of a pipe that receives tevla's standard error.
    int err = -1;   // its standard error
    // The write end of a pipe whose read end is tevla's descriptor 3.
    int in = -1;    // its host command pipe (write end)
    // Standard-error text read but not yet consumed, kept from one wait_lines call to the next.
    std::string buf;
};

Child start_tevla(const std::string &tevla)
{
    int e[2], c[2];
    if (pipe(e) != 0 || pipe(c) != 0)
        std::exit(1);
    Child ch;
    ch.pid = fork();
    if (ch.pid == 0) {
        // In the child: standard error into the pipe, descriptor 3 from the command pipe, standard
        // output discarded.
        dup2(e[1], 2);
        dup2(c[0], 3);
        int devnull = open("/dev/null", O_WRONLY);
        dup2(devnull, 1);
        // -d3 makes tevla trace the icons it draws and shows, and that trace is what wait_lines
        // counts.
        execl(tevla.c_str(), "tevla", "-I3", "-d3", static_cast<char *>(nullptr));
        _exit(127);
    }
    // The parent closes its copy of the write end so that reading ch.err returns 0 once tevla has
    // exited.
    close(e[1]);
    close(c[0]);
    ch.err = e[0];
    ch.in = c[1];
    return ch;
}

// Reads the child's standard error until n more lines hold the pattern;
// false after 30 s.
bool wait_lines(Child &ch, const char *pattern, int n)
{
    auto t0 = clock_type::now();
    int seen = 0;
    while (seen < n) {
        size_t nl;
        while ((nl = ch.buf.find('\n')) != std::string::npos) {
            // A complete line counts when it holds the pattern anywhere; a trailing partial line
            // stays in buf until its newline arrives.
            if (ch.buf.compare(0, nl, pattern, 0, std::strlen(pattern)) == 0 ||
                ch.buf.substr(0, nl).find(pattern) != std::string::npos)
                seen++;
            ch.buf.erase(0, nl + 1);
            // Lines after the nth stay in buf for the next call.
            if (seen >= n)
                return true;
        }
        struct pollfd p = {ch.err, POLLIN, 0};
        // The 200 ms poll timeout lets the 30 s limit be checked even when tevla writes nothing.
        if (poll(&p, 1, 200) > 0) {
            char b[4096];
            ssize_t r = read(ch.err, b, sizeof b);
            // End of file or a read error means tevla closed its standard error, so the wait fails
            // at once.
            if (r <= 0)
                return false;
            ch.buf.append(b, static_cast<size_t>(r));
        }
        if (ms_since(t0) > 30000)
            return false;
    }
    return true;
}

void stop(Child &ch)
{
    kill(ch.pid, SIGTERM);
    int st = 0;
    waitpid(ch.pid, &st, 0);
    // SIGTERM is the expected way for tevla to end; any normal exit is reported with its status.
    if (!WIFSIGNALED(st))
        std::fprintf(stderr, "bench_buttons: tevla ended with status %d\n", WEXITSTATUS(st));
    close(ch.err);
    close(ch.in);
}

long rss_kb(pid_t pid)
{
    std::ifstream f("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::atol(line.c_str() + 6);
    // -1 when the process or its VmRSS line is not found.
    return -1;
}

// The top-level window of tevla's main window, by its title.
Window find_window(Display *dpy, Window w, const char *name)
{
    // Depth-first search by window name from w down; it returns 0 when no window below w has that
    // name.
    char *n = nullptr;
    if (XFetchName(dpy, w, &n) && n) {
        bool hit = std::strcmp(n, name) == 0;
        XFree(n);
        if (hit)
            return w;
    }
    Window root, parent, *kids = nullptr;
    unsigned int nk = 0;
    if (!XQueryTree(dpy, w, &root, &parent, &kids, &nk))
        return 0;
    Window found = 0;
    for (unsigned i = 0; i < nk && !found; i++)
        found = find_window(dpy, kids[i], name);
    if (kids)
        XFree(kids);
    return found;
}

// Every window below w (the icons are among them).
void all_windows(Display *dpy, Window w, std::vector<Window> &out)
{
    // Collects every descendant of w, not w itself, parents before their children.
    Window root, parent, *kids = nullptr;
    unsigned int nk = 0;
    if (!XQueryTree(dpy, w, &root, &parent, &kids, &nk))
        return;
    for (unsigned i = 0; i < nk; i++) {
        out.push_back(kids[i]);
        all_windows(dpy, kids[i], out);
    }
    if (kids)
        XFree(kids);
}

double xmessage_start(Display *dpy)
{
    Window root = DefaultRootWindow(dpy);
    // SubstructureNotify on the root delivers a MapNotify when any top-level window is mapped.
    XSelectInput(dpy, root, SubstructureNotifyMask);
    // Discarding queued events keeps earlier map events from ending the measurement.
    XSync(dpy, True);
    auto t0 = clock_type::now();
    pid_t pid = fork();
    if (pid == 0) {
        int devnull = open("/dev/null", O_WRONLY);
        dup2(devnull, 1);
        dup2(devnull, 2);
        execlp("xmessage", "xmessage", "The experiment is ready.", static_cast<char *>(nullptr));
        _exit(127);
    }
    double ms = -1;
    while (ms < 0 && ms_since(t0) < 20000) {
        while (XPending(dpy)) {
            XEvent ev;
            XNextEvent(dpy, &ev);
            // Only a map reported on the root for a window that is not override-redirect counts as
            // xmessage's window.
            if (ev.type == MapNotify && ev.xmap.event == root && !ev.xmap.override_redirect) {
                ms = ms_since(t0);
                break;
            }
        }
        struct pollfd p = {ConnectionNumber(dpy), POLLIN, 0};
        // Waits up to 50 ms for more X traffic before checking again; after 20 s without a map the
        // result stays -1.
        poll(&p, 1, 50);
    }
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    // Clears the root event mask so later maps do not queue events on this connection.
    XSelectInput(dpy, root, NoEventMask);
    return ms;
}

} // namespace

int main(int argc, char **argv)
{
    // Missing arguments and, below, a missing display print a message but still return 0.
    if (argc < 3) {
        std::fprintf(stderr, "usage: bench_buttons TEVLA RUNS\n");
        return 0;
    }
    std::string tevla = argv[1];
    int runs = std::max(1, std::atoi(argv[2]));
    Display *dpy = XOpenDisplay(nullptr);
    if (!dpy) {
        std::fprintf(stderr, "bench_buttons: no display\n");
        return 0;
    }
    char tmpl[] = "/tmp/bench_buttons.XXXXXX";
    std::string dir = mkdtemp(tmpl);
    std::string t = dir + "/usr/tevla/templates";
    std::error_code ec;
    std::filesystem::create_directories(t, ec);
    std::filesystem::create_directories(dir + "/sys", ec);
    // The title is what find_window searches for when the expose phase starts.
    std::string defaults = "Tevla*Main*title: Tevla bench\nTevla*helpWindow*show: no\n"
                           "Tevla*Main*geometry: +0+0\n";
    for (int i = 0; i < 40; i++) {
        char name[16];
        std::snprintf(name, sizeof name, "icon%02d", i);
        write_file(t + "/" + name + ".xpm", make_xpm(i));
        defaults += std::string("Tevla*") + name + ".icon: " + name + ".xpm\n";
        // icon00 is the only icon with the MENU action; the others use ZELTEXEC.
        defaults += std::string("Tevla*") + name + ".action: " + (i == 0 ? "MENU" : "ZELTEXEC") + "\n";
        defaults += std::string("Tevla*") + name + ".exec: " + name + "\n";
    }
    // Settings under icon00 describe the MENU window: its 40 sub icons below, a horizontal layout
    // and a geometry of +0+450.
    defaults += "Tevla*icon00*icon*orientation: horizontal\nTevla*icon00*geometry: +0+450\n";
    for (int i = 0; i < 40; i++) {
        char name[16];
        std::snprintf(name, sizeof name, "sub%02d", i);
        write_file(t + "/" + name + ".xpm", make_xpm(100 + i));
        defaults += std::string("Tevla*icon00*") + name + ".icon: " + name + ".xpm\n";
        defaults += std::string("Tevla*icon00*") + name + ".action: ZELTEXEC\n";
        defaults += std::string("Tevla*icon00*") + name + ".exec: " + name + "\n";
    }
    write_file(t + "/tevla_defaults", defaults);
    // zeltuser names the directory that holds tevla/templates with the icons and the defaults
    // file.
    setenv("zeltuser", (dir + "/usr").c_str(), 1);
    setenv("zeltsystem", (dir + "/sys").c_str(), 1);

    std::vector<double> start, menu, expose, xmsg;
    long rss = -1;
    for (int r = 0; r < runs; r++) {
        // xmessage is timed first in each run, on the same display.
        xmsg.push_back(xmessage_start(dpy));
        auto t0 = clock_type::now();
        Child ch = start_tevla(tevla);
        // Start time runs from just before the fork until 40 "icon drawn:" trace lines have been
        // read.
        if (!wait_lines(ch, " icon drawn:", 40)) {
            std::fprintf(stderr, "bench_buttons: tevla did not draw its icons: %s\n", ch.buf.substr(0, 300).c_str());
            stop(ch);
            // A failed phase stops tevla and ends all runs, so the medians cover only the phases
            // that completed.
            break;
        }
        start.push_back(ms_since(t0));
        // The MENU window through the host's "select".
        const char cmd[] = "\033C2 ,\"select\" ,\"icon00\"\n";
        auto t1 = clock_type::now();
        if (write(ch.in, cmd, sizeof cmd - 1) < 0 || !wait_lines(ch, " icon drawn:", 40)) {
            stop(ch);
            break;
        }
        menu.push_back(ms_since(t1));
        // Expose of the whole main window: every icon shows its pixmap.
        Window main = find_window(dpy, DefaultRootWindow(dpy), "Tevla bench");
        std::vector<Window> wins;
        all_windows(dpy, main, wins);
        // Drops stderr text already read, so only lines read after this point count toward the
        // expose.
        ch.buf.clear();
        auto t2 = clock_type::now();
        for (Window w : wins)
            XClearArea(dpy, w, 0, 0, 0, 0, True);
        XFlush(dpy);
        if (!wait_lines(ch, " icon shown:", 40)) {
            stop(ch);
            break;
        }
        expose.push_back(ms_since(t2));
        // Taken after both windows are up and redrawn; the value printed comes from the last run
        // that got this far.
        rss = rss_kb(ch.pid);
        stop(ch);
    }
    double s = median(start), m = median(menu), e = median(expose), x = median(xmsg);
    // %zu prints how many runs completed the start phase.
    std::printf("tevla start to 40 icons (64x64) drawn: median %.1f ms (%zu runs)\n", s, start.size());
    std::printf("xmessage start to window mapped:      median %.1f ms\n", x);
    if (x > 0)
        std::printf("ratio tevla / xmessage:               %.2f\n", s / x);
    std::printf("MENU window of 40 more icons, host select to drawn: median %.1f ms\n", m);
    std::printf("expose of the whole main window (40 icons shown): median %.1f ms\n", e);
    std::printf("resident memory of tevla with both windows: %ld kB\n", rss);
    std::filesystem::remove_all(dir, ec);
    XCloseDisplay(dpy);
    return 0;
}
