// zeltsim: the program. One poll loop over the listening sockets, the
// connections, the front end's request pipe, standard input, the X
// connection of the simulated host windows and the script's timers.
#include "zeltsim/zeltsim.h"

#include "common/fileops.h"
#include "common/numparse.h"
#include "common/report.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Runs the simulated host. It parses options and sets up a log, a temporary work directory,
// answers, script lines and a listening Unix socket, plus an optional loopback TCP socket. It then
// either forks the front end with a command pipe (and a request pipe when -W is among its
// arguments) or opens a FIFO for a front end started by hand. All state lives in the global sim.
// poll_step repeats one round: reap the child, advance the script state machine, poll every
// descriptor for up to 50 ms, and pass complete lines or pipe messages to handle_request, which
// logs, replies and wakes a waiting script or bench. finish stops a running front end and removes
// what was made.
constexpr char USAGE[] =
    "usage: zeltsim [-s SOCKET] [-t PORT [-T]] [-c SETTINGS] [-x SCRIPT] [-e LINE]... [-i]\n"
    "               [-l LOG] [-p FIFO] [-w] [-k] [-- PROGRAM [ARGS...]]\n";

// Exit statuses of zeltsim itself (a started front end's status is passed on).
enum : int {
    ZS_OK = 0,
    // Returned for an unknown option, a missing option value or a refused -t value.
    ZS_USAGE = 2,
    ZS_SETUP = 3,      // socket, pipe, settings or script could not be set up
    ZS_TIMEOUT = 4,    // a script wait timed out
};

// Set by on_signal. SIGINT and SIGTERM make the main loop stop at its next check, once poll
// returns.
volatile sig_atomic_t got_signal = 0;
void on_signal(int sig)
{
    got_signal = sig;
}

using clock_type = std::chrono::steady_clock;

// Uses the steady clock, so script timeouts and bench times are not affected by wall-clock
// changes.
double ms_since(clock_type::time_point t)
{
    return std::chrono::duration<double, std::milli>(clock_type::now() - t).count();
}

// One accepted library-channel connection; buf holds the bytes read that do not yet end in a
// newline.
struct Connection {
    int fd;
    std::string buf;
};

// The single global state used by every function below. It is filled by set_up and start_front_end
// and changed by the poll loop.
struct Sim {
    zs_settings settings;
    std::string sock_path;
    std::string workdir;        // our own temp dir, removed at the end
    int tcp_port = -1;
    bool front_tcp = false;
    int listen_unix = -1, listen_tcp = -1;
    std::vector<Connection> conns;
    int cmd_fd = -1;            // where host commands and replies go
    int req_pipe = -1;          // pipe channel of dialog mode (-W)
    // Pipe bytes not yet followed by an ESC.
    std::string req_buf;
    // stdout, unless -l names a file, which is opened for appending.
    FILE *log = stdout;
    bool keep_macros = false;
    // Lines still to run: the script file's lines, then the -e lines, then lines read from
    // standard input.
    std::deque<std::string> script;
    bool read_stdin = false;
    bool stdin_open = false;
    std::string stdin_buf;
    // -1 when no front end was started or after it has been reaped.
    pid_t child = -1;
    // The exit status, or 128 plus the signal number; -1 until known.
    int child_status = -1;
    // Set at the first accepted connection and never cleared; it lets the script start.
    bool connected = false;
    // Becomes ZS_TIMEOUT after any timed-out wait, and then takes precedence over the front end's
    // status in finish.
    int status = ZS_OK;
    bool quit = false;
    // Script state.
    enum { RUN, SLEEP, WAIT, WAITEXIT, BENCH } state = RUN;
    clock_type::time_point until;
    // A request code such as "4", "macro", "purge" or "any"; for waitexit it only holds text for
    // the timeout log line.
    std::string wait_for;
    // Bench.
    int bench_total = 0, bench_done = 0;
    int bench_phase = 0;        // 0 send, 1 awaiting request 4, 2 awaiting purge
    clock_type::time_point bench_t0;
    // Per round, the milliseconds from sending the command to request 4 and to the purge.
    std::vector<double> bench_rt, bench_full;
    // Simulated host windows.
    Display *dpy = nullptr;
    // Their ids go onto the front end's command line. Both are 0 without -w or when the display
    // could not be opened.
    Window master = 0, buttons = 0;
    std::string made_fifo;      // a FIFO we made, removed at the end
};

Sim sim;

// Writes one line stamped with the local time to the millisecond. ESC shows as \e, newline as \n
// and other control bytes as \xHH, so wire data stays on one line. Each line is flushed at once so
// the log is current while the front end runs.
void logf(const char *what, const std::string &text)
{
    auto now = std::chrono::system_clock::now();
    std::time_t t = std::chrono::system_clock::to_time_t(now);
    long ms = static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
    struct tm tmv;
    localtime_r(&t, &tmv);
    std::string shown;
    for (unsigned char c : text) {
        if (c == 27)
            shown += "\\e";
        else if (c == '\n')
            shown += "\\n";
        else if (c < 32 || c == 127)
            shown += strprintf("\\x%02x", c);
        else
            shown.push_back(static_cast<char>(c));
    }
    std::fprintf(sim.log, "%02d:%02d:%02d.%03ld %s %s\n", tmv.tm_hour, tmv.tm_min, tmv.tm_sec, ms, what,
                 shown.c_str());
    std::fflush(sim.log);
}

// Without a command channel, the data are only logged as dropped. A write error is logged and
// otherwise ignored; SIGPIPE is ignored in set_up, so a closed pipe shows up here as EPIPE. A null
// `what` sends without a log line, as the bench does.
void send_to_front(const std::string &data, const char *what)
{
    if (sim.cmd_fd < 0) {
        logf("drop:", data);
        return;
    }
    if (write_all(sim.cmd_fd, data.data(), data.size()) < 0) {
        logf("error:", std::string("write to the front end: ") + std::strerror(errno));
        return;
    }
    if (what)
        logf(what, data);
}

// Logs every line of the macro file at the moment it is handed over, before a later purge may
// delete it.
void macro_text(const std::string &path)
{
    std::ifstream in(path);
    if (!in) {
        logf("macro:", path + " (not readable)");
        return;
    }
    std::string line;
    while (std::getline(in, line))
        logf("macro|", line);
}

// Every received line is logged. The event name is the request code, "macro" or "purge", or empty
// for an unrecognised line, and it is matched against a script wait and the bench phase.
void handle_request(const zs_request &r, const std::string &line, const char *channel)
{
    logf(channel, line);
    std::string event;
    if (r.kind == ZS_REQUEST) {
        event = std::to_string(r.code);
        std::string reply = zs_answer(sim.settings, r);
        if (!reply.empty())
            send_to_front(reply, "reply:");
    } else if (r.kind == ZS_MACRO_LOAD) {
        event = "macro";
        macro_text(r.macro_path);
    } else if (r.kind == ZS_MACRO_PURGE) {
        event = "purge";
        // Deletes the macro file only when -k was not given and lstat shows a regular file, so a
        // symbolic link or directory is left alone.
        if (r.purge_delete && !sim.keep_macros) {
            struct stat st;
            if (lstat(r.macro_path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
                unlink(r.macro_path.c_str());
        }
    }
    // A wait for "any" is woken by every received line, whether or not it was recognised.
    if (sim.state == Sim::WAIT && (event == sim.wait_for || sim.wait_for == "any")) {
        sim.state = Sim::RUN;
    }
    // Phase 1 ends at request 4 and records the response time; phase 2 ends at the purge and
    // records the full time. Other events do not move the bench.
    if (sim.state == Sim::BENCH) {
        if (sim.bench_phase == 1 && event == "4") {
            sim.bench_rt.push_back(ms_since(sim.bench_t0));
            sim.bench_phase = 2;
        } else if (sim.bench_phase == 2 && event == "purge") {
            sim.bench_full.push_back(ms_since(sim.bench_t0));
            sim.bench_done++;
            sim.bench_phase = 0;
        }
    }
}

// Handles each complete line, logging it without its newline; a partial line stays for the next
// read.
void take_lib_data(Connection &c)
{
    size_t nl;
    while ((nl = c.buf.find('\n')) != std::string::npos) {
        std::string line = c.buf.substr(0, nl + 1);
        c.buf.erase(0, nl + 1);
        handle_request(zs_parse_lib_line(line), line.substr(0, line.size() - 1), "recv:");
    }
}

// The text before each ESC byte is handled as one message; anything after the last ESC waits in
// req_buf until another ESC arrives.
void take_pipe_data()
{
    size_t e;
    while ((e = sim.req_buf.find('\x1b')) != std::string::npos) {
        std::string msg = sim.req_buf.substr(0, e);
        sim.req_buf.erase(0, e + 1);
        handle_request(zs_parse_pipe_message(msg), msg, "recv pipe:");
    }
}

int listen_unix(const std::string &path)
{
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    // The path must fit sun_path with room for the terminating zero, hence >=. bind fails when the
    // path already exists, and cleanup unlinks it at the end.
    if (path.size() >= sizeof sa.sun_path) {
        std::fprintf(stderr, "zeltsim: socket path %s is too long\n", path.c_str());
        return -1;
    }
    std::memcpy(sa.sun_path, path.data(), path.size());
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) < 0 || listen(fd, 8) < 0) {
        std::fprintf(stderr, "zeltsim: cannot listen on %s: %s\n", path.c_str(), std::strerror(errno));
        if (fd >= 0)
            close(fd);
        return -1;
    }
    return fd;
}

int listen_tcp(int port, int &bound)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        std::fprintf(stderr, "zeltsim: cannot listen on 127.0.0.1:%d: %s\n", port, std::strerror(errno));
        return -1;
    }
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) < 0 || listen(fd, 8) < 0) {
        std::fprintf(stderr, "zeltsim: cannot listen on 127.0.0.1:%d: %s\n", port, std::strerror(errno));
        close(fd);
        return -1;
    }
    socklen_t len = sizeof sa;
    getsockname(fd, reinterpret_cast<sockaddr *>(&sa), &len);
    bound = ntohs(sa.sin_port);
    return fd;
}

// Creates a main window and a child window covering its lower 360 pixels; each named colour falls
// back to white. It waits for a MapNotify so the windows are mapped before their ids go to the
// front end. If the display cannot be opened, dpy stays null and no window options are passed.
void make_windows()
{
    sim.dpy = XOpenDisplay(nullptr);
    if (!sim.dpy) {
        std::fprintf(stderr, "zeltsim: -w: cannot open the display\n");
        return;
    }
    int scr = DefaultScreen(sim.dpy);
    XColor c, e;
    unsigned long bg = WhitePixel(sim.dpy, scr);
    if (XAllocNamedColor(sim.dpy, DefaultColormap(sim.dpy, scr), "SteelBlue", &c, &e))
        bg = c.pixel;
    sim.master = XCreateSimpleWindow(sim.dpy, RootWindow(sim.dpy, scr), 0, 0, 640, 480, 0,
                                     BlackPixel(sim.dpy, scr), bg);
    XStoreName(sim.dpy, sim.master, "Zelt (simulated host)");
    unsigned long bb = WhitePixel(sim.dpy, scr);
    if (XAllocNamedColor(sim.dpy, DefaultColormap(sim.dpy, scr), "LightSteelBlue", &c, &e))
        bb = c.pixel;
    sim.buttons = XCreateSimpleWindow(sim.dpy, sim.master, 0, 120, 640, 360, 0, BlackPixel(sim.dpy, scr), bb);
    XSelectInput(sim.dpy, sim.master, ExposureMask | StructureNotifyMask);
    XSelectInput(sim.dpy, sim.buttons, ExposureMask);
    XMapWindow(sim.dpy, sim.buttons);
    XMapWindow(sim.dpy, sim.master);
    XEvent ev;
    // Only the master selected StructureNotifyMask, so the MapNotify awaited here is the master's
    // own.
    do
        XNextEvent(sim.dpy, &ev);
    while (ev.type != MapNotify);
}

// Handles only the events already queued, without blocking, and redraws the exposed window's label
// in black.
void draw_windows()
{
    if (!sim.dpy)
        return;
    while (XPending(sim.dpy)) {
        XEvent ev;
        XNextEvent(sim.dpy, &ev);
        if (ev.type != Expose)
            continue;
        GC gc = DefaultGC(sim.dpy, DefaultScreen(sim.dpy));
        XSetForeground(sim.dpy, gc, BlackPixel(sim.dpy, DefaultScreen(sim.dpy)));
        const char *t = ev.xexpose.window == sim.master ? "Zelt: simulated host, main window"
                                                        : "Zelt: simulated host, second window";
        XDrawString(sim.dpy, ev.xexpose.window, gc, 20, ev.xexpose.window == sim.master ? 60 : 30, t,
                    static_cast<int>(std::strlen(t)));
    }
    XFlush(sim.dpy);
}

// Starts a round only when the previous one is complete (phase 0). Each round sends an exec
// command carrying the round number. After bench_total rounds, it prints both sets of times and
// returns the script to RUN.
void run_bench_step()
{
    if (sim.bench_phase != 0)
        return;
    if (sim.bench_done >= sim.bench_total) {
        auto stats = [](std::vector<double> v, const char *name) {
            if (v.empty())
                return;
            std::sort(v.begin(), v.end());
            // The quantile is the sorted value at index floor(f * (n - 1)); with 1000 rounds, p90
            // is element 899.
            auto q = [&](double f) { return v[static_cast<size_t>(f * static_cast<double>(v.size() - 1))]; };
            std::printf("bench %s: n %zu  median %.3f ms  p10 %.3f  p90 %.3f  min %.3f  max %.3f\n", name, v.size(),
                        q(0.5), q(0.1), q(0.9), v.front(), v.back());
        };
        stats(sim.bench_rt, "command -> request");
        stats(sim.bench_full, "command -> macro handed over");
        std::fflush(stdout);
        sim.state = Sim::RUN;
        return;
    }
    sim.bench_t0 = clock_type::now();
    sim.bench_phase = 1;
    send_to_front(zs_encode_command({"exec", strprintf("ZELTEXEC(bench %d)", sim.bench_done)}), nullptr);
}

// Runs script lines until one has to wait.
void run_script()
{
    while (!sim.quit) {
        // When a sleep's time has passed, the state becomes RUN and the next line runs in the same
        // call.
        if (sim.state == Sim::SLEEP) {
            if (clock_type::now() < sim.until)
                return;
            sim.state = Sim::RUN;
        }
        if (sim.state == Sim::WAIT || sim.state == Sim::WAITEXIT) {
            // waitexit ends as soon as reap_child has cleared the child, and at once when no front
            // end was started.
            if (sim.state == Sim::WAITEXIT && sim.child < 0) {
                sim.state = Sim::RUN;
                continue;
            }
            // A timed-out wait is logged and sets ZS_TIMEOUT for the exit status, and then the
            // script goes on.
            if (clock_type::now() >= sim.until) {
                logf("timeout:", "waiting for " + sim.wait_for);
                sim.status = ZS_TIMEOUT;
                sim.state = Sim::RUN;
                continue;
            }
            return;
        }
        if (sim.state == Sim::BENCH) {
            run_bench_step();
            // BENCH returns to the poll loop between rounds so replies can arrive; run_bench_step
            // leaves BENCH only after the last round.
            if (sim.state == Sim::BENCH)
                return;
            continue;
        }
        if (sim.script.empty())
            return;
        std::string line = sim.script.front();
        sim.script.pop_front();
        auto w = zs_split_words(line);
        if (w.empty())
            continue;
        // The directive's number in word i (def when there is none); a
        // word that is no whole number is logged and the line skipped.
        int n = 0;
        // For example, "wait 22 500" waits up to 500 ms for request 22, and "wait 22" waits up to
        // 10000 ms.
        auto num = [&](size_t i, int def) {
            n = def;
            if (i >= w.size() || parse_int(w[i].c_str(), n))
                return true;
            logf("error:", w[0] + ": '" + w[i] + "' is not a whole number");
            return false;
        };
        if (w[0] == "sleep") {
            if (!num(1, 0))
                continue;
            sim.state = Sim::SLEEP;
            sim.until = clock_type::now() + std::chrono::milliseconds(n);
        } else if (w[0] == "wait" && w.size() >= 2) {
            if (!num(2, 10000))
                continue;
            sim.state = Sim::WAIT;
            sim.wait_for = w[1];
            sim.until = clock_type::now() + std::chrono::milliseconds(n);
        } else if (w[0] == "waitexit") {
            if (!num(1, 10000))
                continue;
            sim.state = Sim::WAITEXIT;
            sim.wait_for = "the front end to exit";
            sim.until = clock_type::now() + std::chrono::milliseconds(n);
        } else if (w[0] == "set") {
            std::string err;
            if (zs_setting_line(std::vector<std::string>(w.begin() + 1, w.end()), sim.settings, err) < 0)
                logf("error:", err);
        } else if (w[0] == "raw" && w.size() >= 2) {
            // The rest of the line as written, escapes decoded.
            size_t p = line.find("raw") + 3;
            // Blanks after the directive are skipped. The text is not split into words, so quotes
            // reach the front end as written.
            while (p < line.size() && (line[p] == ' ' || line[p] == '\t'))
                p++;
            send_to_front(zs_unescape(line.substr(p)), "send raw:");
        } else if (w[0] == "bench") {
            if (!num(1, 1000))
                continue;
            sim.bench_total = n;
            sim.bench_done = 0;
            sim.bench_phase = 0;
            sim.bench_rt.clear();
            sim.bench_full.clear();
            sim.state = Sim::BENCH;
        } else if (w[0] == "quit") {
            sim.quit = true;
        } else {
            // Any other line is a host command whose words, after quote handling, are its fields:
            // exec 'a b' sends the two fields exec and "a b".
            send_to_front(zs_encode_command(w), "send:");
        }
    }
}

// Does not block. A front end killed by a signal gets 128 plus the signal number, for example 143
// for SIGTERM.
void reap_child()
{
    if (sim.child < 0)
        return;
    int st;
    pid_t r = waitpid(sim.child, &st, WNOHANG);
    if (r == sim.child) {
        sim.child_status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        logf("exit:", strprintf("front end exited with status %d", sim.child_status));
        sim.child = -1;
    }
}

// Starts the front end with the channel options it needs; returns its pid,
// or -1 with a message when it could not be forked.
pid_t start_front(std::vector<std::string> args, int in_read, int out_write)
{
    std::string prog = args[0];
    // The program's base name decides how window ids are passed: "dialog" gets -S with the master
    // window, any other program gets -M and -O with both windows.
    std::string base = prog.substr(prog.rfind('/') == std::string::npos ? 0 : prog.rfind('/') + 1);
    bool dialog = base == "dialog";
    // -I names the command pipe's read end, which the child inherits because only the parent's end
    // is marked close-on-exec.
    std::vector<std::string> argv{prog, strprintf("-I%d", in_read)};
    // With -T and a bound TCP port, the front end gets the TCP address; otherwise it gets the Unix
    // socket path.
    if (sim.front_tcp && sim.tcp_port > 0)
        argv.push_back(strprintf("-h127.0.0.1:%d", sim.tcp_port));
    else
        argv.push_back("-hunix:" + sim.sock_path);
    if (out_write >= 0)
        argv.push_back(strprintf("-O%d", out_write));
    if (sim.master) {
        if (dialog) {
            argv.push_back(strprintf("-S%lu", sim.master));
        } else {
            argv.push_back(strprintf("-M%lu", sim.master));
            argv.push_back(strprintf("-O%lu", sim.buttons));
        }
    }
    // The user's own arguments follow the added ones.
    argv.insert(argv.end(), args.begin() + 1, args.end());
    std::string shown;
    for (auto &a : argv)
        shown += (shown.empty() ? "" : " ") + a;
    logf("start:", shown);
    pid_t pid = fork();
    if (pid < 0) {
        std::fprintf(stderr, "zeltsim: cannot start %s: fork: %s\n", prog.c_str(), std::strerror(errno));
        return -1;
    }
    if (pid == 0) {
        std::vector<char *> cargv;
        for (auto &a : argv)
            cargv.push_back(a.data());
        cargv.push_back(nullptr);
        execvp(cargv[0], cargv.data());
        // Reached only when execvp fails; _exit keeps the child from flushing stdio buffers copied
        // from the parent.
        std::fprintf(stderr, "zeltsim: cannot start %s: %s\n", cargv[0], std::strerror(errno));
        _exit(127);
    }
    return pid;
}

// Closes the sockets and the display, and removes the socket path, a FIFO made here and the whole
// work directory, including exp1 and a default socket. Errors are ignored.
void cleanup()
{
    for (auto &c : sim.conns)
        close(c.fd);
    if (sim.listen_unix >= 0) {
        close(sim.listen_unix);
        unlink(sim.sock_path.c_str());
    }
    if (sim.listen_tcp >= 0)
        close(sim.listen_tcp);
    if (sim.dpy)
        XCloseDisplay(sim.dpy);
    if (!sim.made_fifo.empty())
        unlink(sim.made_fifo.c_str());
    if (!sim.workdir.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(sim.workdir, ec);
    }
}

// What the command line asks for.
struct Options {
    // Empty strings, and tcp -1, mean that the option was not given.
    std::string sock_path, settings_file, script_file, log_file, fifo;
    // lines holds the -e texts in order; front holds PROGRAM and its arguments after "--".
    std::vector<std::string> lines, front;
    int tcp = -1;
    bool front_tcp = false, read_stdin = false, windows = false, keep_macros = false;
};

// One row of the option table: the flag, whether it takes a value, and what
// it sets (false: the value is refused, with a message already written).
struct OptionRow {
    const char *flag;
    bool takes_value;
    bool (*apply)(Options &, const std::string &);
};

// Accepts 0 to 65535, where 0 asks the system for a free port.
bool set_port(Options &o, const std::string &v)
{
    if (parse_int(v.c_str(), o.tcp) && o.tcp >= 0 && o.tcp <= 65535)
        return true;
    std::fprintf(stderr, "zeltsim: -t: '%s' is not a port number (0 to 65535)\n%s", v.c_str(), USAGE);
    return false;
}

// A flag given twice is applied twice: later values overwrite earlier ones, while -e lines
// accumulate.
const OptionRow option_table[] = {
    {"-s", true, [](Options &o, const std::string &v) { o.sock_path = v; return true; }},
    {"-t", true, set_port},
    {"-T", false, [](Options &o, const std::string &) { return o.front_tcp = true; }},
    {"-c", true, [](Options &o, const std::string &v) { o.settings_file = v; return true; }},
    {"-x", true, [](Options &o, const std::string &v) { o.script_file = v; return true; }},
    {"-e", true, [](Options &o, const std::string &v) { o.lines.push_back(v); return true; }},
    {"-i", false, [](Options &o, const std::string &) { return o.read_stdin = true; }},
    {"-l", true, [](Options &o, const std::string &v) { o.log_file = v; return true; }},
    {"-p", true, [](Options &o, const std::string &v) { o.fifo = v; return true; }},
    {"-w", false, [](Options &o, const std::string &) { return o.windows = true; }},
    {"-k", false, [](Options &o, const std::string &) { return o.keep_macros = true; }},
};

// Reads the command line into o; returns -1 to go on, or the status to end with.
int parse_options(int argc, char **argv, Options &o)
{
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        // Everything after "--" is the front end's command line and is not parsed here.
        if (a == "--") {
            o.front.assign(argv + i + 1, argv + argc);
            break;
        }
        if (a == "-h" || a == "--help") {
            std::fputs(USAGE, stdout);
            return ZS_OK;
        }
        const OptionRow *row = nullptr;
        for (const auto &r : option_table)
            if (a == r.flag)
                row = &r;
        if (!row) {
            std::fprintf(stderr, "zeltsim: unknown option %s\n%s", a.c_str(), USAGE);
            return ZS_USAGE;
        }
        std::string value;
        if (row->takes_value) {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "zeltsim: option %s needs a value\n%s", a.c_str(), USAGE);
                return ZS_USAGE;
            }
            value = argv[++i];
        }
        if (!row->apply(o, value))
            return ZS_USAGE;
    }
    return -1;
}

// The log, signals, work directory, answers, script, listening sockets and
// host windows; returns -1 to go on, or the status to end with.
int set_up(const Options &o)
{
    sim.sock_path = o.sock_path;
    sim.front_tcp = o.front_tcp;
    sim.read_stdin = o.read_stdin;
    sim.keep_macros = o.keep_macros;
    if (!o.log_file.empty()) {
        sim.log = std::fopen(o.log_file.c_str(), "a");
        if (!sim.log) {
            std::fprintf(stderr, "zeltsim: cannot open log %s: %s\n", o.log_file.c_str(), std::strerror(errno));
            return ZS_SETUP;
        }
    }
    // SIGPIPE is ignored so that a write to a closed front end returns an error instead of ending
    // zeltsim.
    signal(SIGPIPE, SIG_IGN);
    signal(SIGINT, on_signal);
    signal(SIGTERM, on_signal);

    // mkdtemp replaces the X's in place, so tmpl holds the directory's name afterwards.
    char tmpl[] = "/tmp/zeltsim.XXXXXX";
    if (!mkdtemp(tmpl)) {
        std::fprintf(stderr, "zeltsim: cannot make a work directory: %s\n", std::strerror(errno));
        return ZS_SETUP;
    }
    sim.workdir = tmpl;
    // The default answer to request 4 is exp1 inside the work directory; a settings file loaded
    // next may replace it.
    sim.settings.expdir = sim.workdir + "/exp1";
    mkdir(sim.settings.expdir.c_str(), 0755);
    if (!o.settings_file.empty()) {
        std::string err;
        if (zs_load_settings(o.settings_file, sim.settings, err) < 0) {
            std::fprintf(stderr, "zeltsim: %s\n", err.c_str());
            return ZS_SETUP;
        }
    }
    if (!o.script_file.empty()) {
        std::ifstream in(o.script_file);
        if (!in) {
            std::fprintf(stderr, "zeltsim: cannot open script %s\n", o.script_file.c_str());
            return ZS_SETUP;
        }
        std::string l;
        while (std::getline(in, l))
            sim.script.push_back(l);
    }
    // -e lines run after the script file's lines.
    for (auto &l : o.lines)
        sim.script.push_back(l);

    // Without -s, the socket goes inside the work directory, which cleanup removes.
    if (sim.sock_path.empty())
        sim.sock_path = sim.workdir + "/host.sock";
    sim.listen_unix = listen_unix(sim.sock_path);
    if (sim.listen_unix < 0)
        return ZS_SETUP;
    if (o.tcp >= 0) {
        sim.listen_tcp = listen_tcp(o.tcp, sim.tcp_port);
        if (sim.listen_tcp < 0)
            return ZS_SETUP;
    }
    logf("listen:", "unix:" + sim.sock_path + (sim.tcp_port > 0 ? strprintf(" and 127.0.0.1:%d", sim.tcp_port) : ""));
    if (o.windows)
        make_windows();
    return -1;
}

// The poll loop's own state.
struct Loop {
    bool wants_connection = false;   // the script waits for the front end to connect
    // The time waiting began; after 10 s without a connection the script runs anyway.
    clock_type::time_point start_wait;
    bool ending = false;             // the front end is gone
    // Set 200 ms after the front end is seen to have exited.
    clock_type::time_point end_at;
};

// Starts the front end on a pipe, or offers the FIFO to one started by
// hand; returns -1 to go on, or the status to end with.
int start_front_end(const Options &o, Loop &loop)
{
    if (!o.front.empty()) {
        int in_pipe[2];
        if (pipe(in_pipe) < 0) {
            std::fprintf(stderr, "zeltsim: pipe: %s\n", std::strerror(errno));
            return ZS_SETUP;
        }
        // The parent's write end is close-on-exec, so the front end does not hold it open itself
        // and sees end of file when zeltsim closes it.
        fcntl(in_pipe[1], F_SETFD, FD_CLOEXEC);
        int out_pipe[2] = {-1, -1};
        // With -W among the front end's arguments, requests come on a second pipe and no socket
        // connection is awaited.
        bool w_opt = std::find(o.front.begin(), o.front.end(), "-W") != o.front.end();
        if (w_opt) {
            if (pipe(out_pipe) < 0) {
                std::fprintf(stderr, "zeltsim: pipe: %s\n", std::strerror(errno));
                close(in_pipe[0]);
                close(in_pipe[1]);
                return ZS_SETUP;
            }
            fcntl(out_pipe[0], F_SETFD, FD_CLOEXEC);
        }
        sim.child = start_front(o.front, in_pipe[0], out_pipe[1]);
        // The parent closes the child's pipe ends, so end of file on req_pipe follows the front
        // end's exit.
        close(in_pipe[0]);
        if (out_pipe[1] >= 0)
            close(out_pipe[1]);
        sim.cmd_fd = in_pipe[1];
        sim.req_pipe = out_pipe[0];
        if (sim.child < 0)
            return ZS_SETUP;
        loop.wants_connection = !w_opt;
    } else if (!o.fifo.empty()) {
        // An existing path is used as it is and not removed at the end; a FIFO made here is
        // removed.
        if (mkfifo(o.fifo.c_str(), 0600) == 0)
            sim.made_fifo = o.fifo;
        else if (errno != EEXIST) {
            std::fprintf(stderr, "zeltsim: cannot make FIFO %s: %s\n", o.fifo.c_str(), std::strerror(errno));
            return ZS_SETUP;
        }
        std::printf("start the front end with:  tevla -I3 -hunix:%s 3<%s\n", sim.sock_path.c_str(), o.fifo.c_str());
        std::fflush(stdout);
        // Opening for writing waits until the front end opens it for reading.
        sim.cmd_fd = open(o.fifo.c_str(), O_WRONLY | O_CLOEXEC);
        if (sim.cmd_fd < 0) {
            std::fprintf(stderr, "zeltsim: cannot open FIFO %s: %s\n", o.fifo.c_str(), std::strerror(errno));
            return ZS_SETUP;
        }
        loop.wants_connection = true;
    }
    // Standard input is polled only with -i.
    sim.stdin_open = sim.read_stdin;
    loop.start_wait = clock_type::now();
    return -1;
}

// New connections on a listening socket.
void accept_on(int listen_fd, const char *kind)
{
    // An accepted connection is first polled on the next round; accept failures are ignored.
    int fd = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) {
        sim.conns.push_back({fd, ""});
        sim.connected = true;
        logf("connect:", kind);
    }
}

// Reads what is waiting on fd into buf; false at its end or on an error.
bool read_into(int fd, std::string &buf)
{
    char chunk[4096];
    ssize_t n = read(fd, chunk, sizeof chunk);
    if (n <= 0)
        return false;
    buf.append(chunk, static_cast<size_t>(n));
    return true;
}

// One round: the script, then one poll over every channel and what it
// brought. Returns false when zeltsim is to end.
bool poll_step(const Options &o, Loop &loop)
{
    reap_child();
    // Only a front end started here ends the loop by exiting, and only after the grace period.
    if (!o.front.empty() && sim.child < 0 && !loop.ending) {
        // The front end is gone: take what is still on its way, then end.
        loop.ending = true;
        loop.end_at = clock_type::now() + std::chrono::milliseconds(200);
    }
    if (loop.ending && clock_type::now() >= loop.end_at)
        return false;
    // The script holds for the first connection only when one is expected, and for at most 10 s.
    bool ready = !loop.wants_connection || sim.connected || ms_since(loop.start_wait) > 10000;
    if (ready && !loop.ending)
        run_script();
    // This applies only to a plain script run: no front end, no FIFO and no -i. Other sessions
    // keep serving after the script ends.
    if (o.front.empty() && o.fifo.empty() && !sim.read_stdin && (!o.script_file.empty() || !o.lines.empty()) &&
        sim.script.empty() && sim.state == Sim::RUN)
        return false;  // a script without front end or listener ends with its last line
    std::vector<pollfd> fds;
    fds.push_back({sim.listen_unix, POLLIN, 0});
    if (sim.listen_tcp >= 0)
        fds.push_back({sim.listen_tcp, POLLIN, 0});
    size_t conn0 = fds.size();
    size_t nconn = sim.conns.size();  // connections accepted below wait for the next round
    for (auto &c : sim.conns)
        fds.push_back({c.fd, POLLIN, 0});
    int req_i = -1, in_i = -1, x_i = -1;
    if (sim.req_pipe >= 0) {
        req_i = static_cast<int>(fds.size());
        fds.push_back({sim.req_pipe, POLLIN, 0});
    }
    if (sim.stdin_open) {
        in_i = static_cast<int>(fds.size());
        fds.push_back({0, POLLIN, 0});
    }
    if (sim.dpy) {
        x_i = static_cast<int>(fds.size());
        fds.push_back({ConnectionNumber(sim.dpy), POLLIN, 0});
    }
    // The 50 ms timeout bounds how late sleeps, waits, bench rounds and the exit grace are
    // noticed.
    int timeout = 50;
    // An interrupted poll is not an error; the loop then checks got_signal.
    if (poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR)
        return false;
    if (fds[0].revents & POLLIN)
        accept_on(sim.listen_unix, "unix");
    if (sim.listen_tcp >= 0 && (fds[1].revents & POLLIN))
        accept_on(sim.listen_tcp, "tcp");
    for (size_t k = 0; k < nconn; k++) {
        // POLLHUP and POLLERR also lead to a read, which then reports the end and closes the
        // connection.
        if (!(fds[conn0 + k].revents & (POLLIN | POLLHUP | POLLERR)))
            continue;
        if (!read_into(sim.conns[k].fd, sim.conns[k].buf)) {
            logf("disconnect:", "");
            close(sim.conns[k].fd);
            sim.conns[k].fd = -1;
            continue;
        }
        take_lib_data(sim.conns[k]);
    }
    // Closed connections are removed only after the loop, so the indices into fds stay valid
    // during it.
    sim.conns.erase(std::remove_if(sim.conns.begin(), sim.conns.end(), [](const Connection &c) { return c.fd < 0; }),
                    sim.conns.end());
    if (req_i >= 0 && (fds[static_cast<size_t>(req_i)].revents & (POLLIN | POLLHUP))) {
        if (!read_into(sim.req_pipe, sim.req_buf)) {
            close(sim.req_pipe);
            sim.req_pipe = -1;
        } else {
            take_pipe_data();
        }
    }
    // At the end of standard input, a session without a front end queues "quit" after the
    // remaining script lines.
    if (in_i >= 0 && (fds[static_cast<size_t>(in_i)].revents & (POLLIN | POLLHUP))) {
        if (!read_into(0, sim.stdin_buf)) {
            sim.stdin_open = false;
            if (o.front.empty())
                sim.script.push_back("quit");
        } else {
            size_t nl;
            while ((nl = sim.stdin_buf.find('\n')) != std::string::npos) {
                // A final line without a newline is never run.
                sim.script.push_back(sim.stdin_buf.substr(0, nl));
                sim.stdin_buf.erase(0, nl + 1);
            }
        }
    }
    // Called every round while a display is open, whether or not its descriptor was ready;
    // draw_windows handles only the events already pending.
    if (x_i >= 0)
        draw_windows();
    return true;
}

// Stops a front end still running, closes everything and gives the status.
int finish()
{
    if (sim.child > 0) {
        // Stopped (quit or signal) while the front end runs: stop it too.
        kill(sim.child, SIGTERM);
        int st;
        waitpid(sim.child, &st, 0);
        sim.child_status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        logf("exit:", strprintf("front end stopped, status %d", sim.child_status));
    }
    if (sim.cmd_fd >= 0)
        close(sim.cmd_fd);
    cleanup();
    if (sim.log != stdout)
        std::fclose(sim.log);
    // A timeout or other recorded status takes precedence over the front end's exit status.
    // Without one, the front end's status is returned, or 0 when none ran.
    if (sim.status != ZS_OK)
        return sim.status;
    return sim.child_status >= 0 ? sim.child_status : ZS_OK;
}

} // namespace

// parse_options, set_up and start_front_end return -1 to go on. Any other status ends the program
// at once, after closing the command channel and what cleanup covers.
int zeltsim_main(int argc, char **argv)
{
    Options o;
    int st = parse_options(argc, argv, o);
    if (st >= 0)
        return st;
    Loop loop;
    st = set_up(o);
    if (st < 0)
        st = start_front_end(o, loop);
    if (st >= 0) {
        if (sim.cmd_fd >= 0)
            close(sim.cmd_fd);
        cleanup();
        if (sim.log && sim.log != stdout)
            std::fclose(sim.log);
        return st;
    }
    // Runs until a quit line, SIGINT or SIGTERM, or until poll_step reports the end.
    while (!sim.quit && !got_signal && poll_step(o, loop)) {
    }
    return finish();
}
