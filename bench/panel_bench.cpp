// Benchmark of the parameter panels on a display: the time from the host's
// command to the panel's window mapped (the definition touched before each
// open, so every open parses and builds again), and from the host's DO to
// the macro's purge line at the host; the reference is a program's start-up
// to its first window mapped (xmessage), measured in the same run.
//
// usage: panel_bench RUNS FIFO LOG DEFFILE NAME [-- REFERENCE ARGS...]
//   FIFO: the simulated host's command input; LOG: its log; NAME: the icon.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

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
#include <fstream>
#include <string>
#include <vector>

namespace {

using clock_type = std::chrono::steady_clock;

double ms_since(clock_type::time_point t0)
{
    return std::chrono::duration<double, std::milli>(clock_type::now() - t0).count();
}

double median(std::vector<double> v)
{
    if (v.empty())
        return -1;
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

bool name_is(Display *dpy, Window w, const std::string &name)
{
    char *n = nullptr;
    bool r = XFetchName(dpy, w, &n) && n && name == n;
    if (n)
        XFree(n);
    return r;
}

// Waits for a map (or unmap) of a top-level window named name (any new one
// when name is empty); returns its id, or 0 after 30 s.
Window wait_event(Display *dpy, int type, const std::string &name, Window which = 0)
{
    auto t0 = clock_type::now();
    int fd = ConnectionNumber(dpy);
    while (ms_since(t0) < 30000) {
        while (XPending(dpy)) {
            XEvent ev;
            XNextEvent(dpy, &ev);
            if (ev.type != type)
                continue;
            Window w = type == MapNotify ? ev.xmap.window : ev.xunmap.window;
            if (which && w != which)
                continue;
            if (name.empty() || which || name_is(dpy, w, name))
                return w;
        }
        pollfd p{fd, POLLIN, 0};
        poll(&p, 1, 50);
    }
    return 0;
}

int count_in(const std::string &path, const std::string &pattern)
{
    std::ifstream in(path);
    std::string line;
    int n = 0;
    while (std::getline(in, line))
        n += line.find(pattern) != std::string::npos;
    return n;
}

void send(int fifo, const std::string &line)
{
    std::string l = line + "\n";
    if (write(fifo, l.data(), l.size()) < 0)
        std::perror("panel_bench: write");
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 6) {
        std::fprintf(stderr, "usage: panel_bench RUNS FIFO LOG DEFFILE NAME [-- REFERENCE ARGS...]\n");
        return 2;
    }
    int runs = std::max(1, std::atoi(argv[1]));
    std::string log = argv[3], def = argv[4], name = argv[5];
    std::vector<std::string> ref;
    for (int i = 6; i < argc; i++)
        if (std::strcmp(argv[i], "--") != 0 || !ref.empty() || i != 6)
            ref.emplace_back(argv[i]);
    Display *dpy = XOpenDisplay(nullptr);
    if (!dpy) {
        std::fprintf(stderr, "panel_bench: no display\n");
        return 0;
    }
    Window root = DefaultRootWindow(dpy);
    XSelectInput(dpy, root, SubstructureNotifyMask);
    int fifo = open(argv[2], O_WRONLY);
    if (fifo < 0) {
        std::perror(argv[2]);
        return 0;
    }

    std::vector<double> t_ref, t_open, t_do;
    for (int i = 0; i < runs && !ref.empty(); i++) {
        XSync(dpy, True);
        std::vector<char *> av;
        for (auto &a : ref)
            av.push_back(a.data());
        av.push_back(nullptr);
        auto t0 = clock_type::now();
        pid_t pid = fork();
        if (pid == 0) {
            int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(null, 2);
            execvp(av[0], av.data());
            _exit(127);
        }
        if (wait_event(dpy, MapNotify, ""))
            t_ref.push_back(ms_since(t0));
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
    for (int i = 0; i < runs; i++) {
        // A new modification time: the open parses and builds again.
        timespec times[2];
        clock_gettime(CLOCK_REALTIME, &times[0]);
        times[0].tv_sec += i + 1;
        times[1] = times[0];
        utimensat(AT_FDCWD, def.c_str(), times, 0);
        XSync(dpy, True);
        auto t0 = clock_type::now();
        send(fifo, "exec \"OPEN(" + name + ")\"");
        Window w = wait_event(dpy, MapNotify, name);
        if (!w) {
            std::fprintf(stderr, "panel_bench: the panel did not open\n");
            break;
        }
        t_open.push_back(ms_since(t0));
        send(fifo, "exec \"CLOSE(" + name + ")\"");
        wait_event(dpy, UnmapNotify, name, w);
    }
    std::string purge = "purge('eou_" + name + "')";
    for (int i = 0; i < runs; i++) {
        int before = count_in(log, purge);
        auto t0 = clock_type::now();
        send(fifo, "exec \"DO(" + name + ")\"");
        while (count_in(log, purge) <= before && ms_since(t0) < 30000)
            usleep(500);
        t_do.push_back(ms_since(t0));
    }
    double r = median(t_ref), o = median(t_open), d = median(t_do);
    if (r > 0)
        std::printf("reference start-up to mapped window: median %.1f ms (%zu runs)\n", r, t_ref.size());
    std::printf("open (parse, build, map): median %.1f ms (%zu runs)%s", o, t_open.size(), r > 0 ? "" : "\n");
    if (r > 0)
        std::printf(", %.2f x the reference\n", o / r);
    std::printf("DO to the macro purged at the host: median %.1f ms (%zu runs)%s", d, t_do.size(), r > 0 ? "" : "\n");
    if (r > 0)
        std::printf(", %.2f x the reference\n", d / r);
    close(fifo);
    XCloseDisplay(dpy);
    return 0;
}
