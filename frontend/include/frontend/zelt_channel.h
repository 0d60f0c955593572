// The command channel between the front end and the host: numbered
// requests, macro hand-over and synchronous queries going out; replies and
// host commands coming in on the input pipe; the pending command queue.
#pragma once

#include <X11/Intrinsic.h>

#include <deque>
#include <string>

// Request codes.
enum : int {
    REQ_EXIT = 2,
    REQ_EXPDIR = 4,
    REQ_CONSOLE = 9,
    REQ_QUERY = 13,
    REQ_MACRO = 18,
    REQ_VALUE = 22,
};

// Host command codes.
enum : int {
    HC_EXIT = 2,
    HC_UPDOWN = 3,
    HC_DOWN = 5,
    HC_UP = 6,
    HC_DONE = 7,
    HC_READDEF = 12,
    HC_READDEF_OPEN = 14,
    HC_READDEF_SHOW = 15,
    HC_OPENDEF = 17,
    HC_EXEC = 18,
    HC_CLOSE = 19,
    HC_DEBUG = 20,
    HC_NODEBUG = 21,
    HC_SELECT = 23,
    HC_MASK = 24,
    HC_UNMASK = 25,
};

inline constexpr char ESC = 27;
inline constexpr int ZELT_MAX_FIELDS = 9;
inline constexpr int ZELT_READ_MAX = 256;   // one read of the input handler
inline constexpr int ZELT_WAIT_READ_MAX = 255;
inline constexpr int QUEUE_FIRST_MS = 1200;
inline constexpr int QUEUE_BUSY_MS = 1500;

// ------------------------------------------------ the text of a request
// Library channel: "%s('SYNCFUNC', %d, %d)\n", or with an argument whose
// single quotes are escaped with a backslash.
std::string format_lib_request(const char *prog, int code, int pid, const char *arg);
// Pipe channel: the field list ending in ESC (argument not escaped).
std::string format_pipe_request(const char *prog, int code, int pid, const char *arg);
// The macro hand-over lines of both channels (debug: purge without delete;
// debug_esc: whether the debug form of the pipe purge ends in ESC).
std::string format_lib_macro_load(const char *path, const char *name);
std::string format_lib_macro_purge(const char *path, const char *name, bool debug_on);
std::string format_pipe_macro_load(const char *prog, int pid, const char *path, const char *name);
std::string format_pipe_macro_purge(const char *prog, int pid, const char *path, const char *name,
                                    bool debug_on);

// ------------------------------------------------ outgoing operations
// All do nothing while out_ok is negative.
void cmd_to_zelt(int code);
void sync_read_zelt(int code);
void sync_query_zelt(const char *text);
const char *get_zelt_value(const char *text);
void macro_to_zelt(const char *dir, const char *name);
int check_show_status(const char *text);
int query_console();
// Waits for the reply of the request just sent (nested event loop while the
// input pipe is registered, else a blocking read).
void wait_4_zelt_respond();

// The notice text query_console shows for a console status, or none.
const char *console_notice(int status);

// ------------------------------------------------ incoming
// Registers in_pipe with the event loop (when in_pipe is above 0).
void set_pipe_in_func();
// Stops watching the input pipe.
void remove_pipe_in_func();
// The input handler (registered by set_pipe_in_func).
void read_from_zelt(XtPointer client, int *fd, XtInputId *id);
// Takes the data of one read (a reply or host commands).
void take_zelt_input(char *data, size_t len);

// The code of a host command text ("<count> ,\"keyword\" ,\"arg\"..."),
// with the fields in host_channel.args (host_channel.argc of them), or -1 when it is ignored.
int parse_zelt_cmd(char *text);
// The code of a host command keyword, or -1.
int zelt_keyword_code(const char *keyword);

// Executes a host command (from the queue when fromQueue). Clears host_channel.busy.
void exec_input(bool fromQueue, char *text);
// The pending queue.
void appendExecStr(const char *text);
void timerExecProc(XtPointer client, XtIntervalId *id);

// ------------------------------------------------ hooks
// What the channel needs from the windows, set by the program at start-up;
// unset hooks do nothing.
struct zelt_hooks {
    void (*alert)(const char *text) = nullptr;        // alertMessage
    void (*exit_program)() = nullptr;                 // exit_cb
    void (*wake)() = nullptr;                         // synthetic MotionNotify
    void (*main_up)() = nullptr;                      // map and raise the main window
    void (*main_down)() = nullptr;                    // raise masterWin over the front end
    void (*main_unmap)() = nullptr;                   // unmap the main window
    void (*go_released)() = nullptr;                  // "done", "acqdone"
    void (*setup_new_exp)() = nullptr;                // after readdef/setexp
    void (*custom_open)(int show) = nullptr;          // UNMASK then OPEN (0) or SHOW (1) of CUSTOM
    void (*opendef)(const char *def, const char *label, const char *dir) = nullptr;
    void (*exec_commands)(const char *cmd) = nullptr; // button command string without button
    void (*close_all)() = nullptr;                    // close the chain from the root
    void (*close_icon)(struct IconInfo *) = nullptr;
    void (*select_icon)(struct IconInfo *) = nullptr;
    void (*mask_icon)(struct IconInfo *, int enable) = nullptr;
    void (*show_macro)(const char *path) = nullptr;   // information window (preview)
    void (*host_gone)() = nullptr;                    // the input pipe reached its end
};
// Everything the channel keeps between calls: the last reply, the fields of
// the host command being run, the busy flag, the queue and its timer, the
// input handler's registration and the hooks.
struct HostChannel {
    const char *mess = nullptr;            // last reply, or none
    int ret = 0;
    std::string reply;                     // the last reply's text; valid until the next read
    char *args[ZELT_MAX_FIELDS] = {};      // fields of the host command (parse_zelt_cmd)
    int argc = 0;
    int busy = 0;                          // a host command is running
    std::deque<std::string> queue;         // pending host commands
    XtIntervalId timer = 0;                // the queue's timer; 0 when not armed
    XtInputId input_id = 0;                // the input handler; 0 when not registered
    XtAppContext app = nullptr;            // the event loop the channel uses
    zelt_hooks hooks;
};
extern HostChannel host_channel;
