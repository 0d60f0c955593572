// The command channel to the host.
#include "frontend/zelt_channel.h"

#include "common/fileops.h"
#include "common/numparse.h"
#include "common/report.h"
#include "common/strutil.h"
#include "frontend/tevla.h"
#include "frontend/var_resource.h"
#include "hostlink/hostlink.h"

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

// State shared by both directions: the last reply and the mess pointer into it, the ret flag that
// ends a wait, the busy flag and the queue of host commands, the queue timer, the input handler
// id, and the hooks through which commands reach the rest of the program.
HostChannel host_channel;

namespace {

std::string escape_quotes(const char *arg)
{
    std::string s;
    // Puts a backslash before each single quote so the argument can sit inside the '...' of a
    // library request: it's becomes it\'s.
    for (const char *p = arg; *p; p++) {
        if (*p == '\'')
            s.push_back('\\');
        s.push_back(*p);
    }
    return s;
}

bool pipe_channel()
{
    // The pipe is used only when zelt_wait is 1 and an output pipe is open; otherwise requests go
    // through sendToZelt.
    return tevla_state.zelt_wait == 1 && tevla_state.out_pipe >= 0;
}

void write_pipe(const std::string &msg)
{
    // A failed write is reported only in debug mode. errno is saved first so the report shows the
    // write's own error.
    if (write_all(tevla_state.out_pipe, msg.data(), msg.size()) < 0) {
        int err = errno;
        if (tevla_state.debug > 0)
            report_syserr("write to Zelt", err);
    }
}

void send_request(int code, const char *arg)
{
    if (pipe_channel())
        write_pipe(format_pipe_request(tevla_state.prog_name, code, tevla_state.proc_pid, arg));
    else
        sendToZelt(format_lib_request(tevla_state.prog_name, code, tevla_state.proc_pid, arg).c_str());
}

// A synchronous request with an argument (13, 22).
void sync_request(int code, const char *text)
{
    // mess is cleared before anything else, so a caller sees null when the request could not be
    // sent. ret is cleared just before sending, so the wait ends only on data that follows this
    // request.
    host_channel.mess = nullptr;
    if (tevla_state.out_ok < 0)
        return;
    host_channel.ret = 0;
    if (tevla_state.debug > 0)
        std::fprintf(stderr, " query zelt of %s\n", text ? text : "");
    send_request(code, text ? text : "");
    wait_4_zelt_respond();
}

void arm_timer(int ms)
{
    // At most one queue timeout is pending: a new one replaces the old, which restarts the delay.
    // Without an application context, nothing is armed.
    if (!host_channel.app)
        return;
    if (host_channel.timer)
        XtRemoveTimeOut(host_channel.timer);
    host_channel.timer = XtAppAddTimeOut(host_channel.app, static_cast<unsigned long>(ms), timerExecProc, nullptr);
}

// One message of a read: a reply, or a host command (ESC, one byte, text).
void take_message(std::string msg, bool from_handler)
{
    // Messages of fewer than two bytes from the input handler are dropped. A message that does not
    // start with ESC is a reply: it is copied into reply, mess points into that copy until the
    // next reply, and ret ends any wait.
    if (from_handler && msg.size() < 2)
        return;
    if (!msg.empty() && msg.back() == '\n')
        msg.pop_back();
    if (tevla_state.debug > 0 && from_handler)
        std::fprintf(stderr, "  get from zelt: '%s' \n", msg.c_str());
    if (msg.empty() || msg[0] != ESC) {
        host_channel.reply = msg;
        host_channel.mess = host_channel.reply.c_str();
        host_channel.ret = 1;
        if (from_handler && host_channel.hooks.wake)
            host_channel.hooks.wake();
        return;
    }
    if (!from_handler)
        host_channel.ret = 1;  // the blocking wait ends with any data, without a reply
    // The ESC and the command byte are dropped, so ESC, 'x', "2 ,"up"" leaves "2 ,"up"". A command
    // runs at once unless another is running; otherwise it is queued for the timer.
    std::string text = msg.size() > 2 ? msg.substr(2) : std::string();
    if (!host_channel.busy) {
        host_channel.busy = 1;
        std::vector<char> buf(text.begin(), text.end());
        // exec_input writes into its text, so it gets a NUL-terminated copy.
        buf.push_back('\0');
        exec_input(false, buf.data());
    } else {
        appendExecStr(text.c_str());
    }
}

// Splits one read into messages: every host command begins with ESC, so
// commands written back to back (or after a reply) are taken one by one.
// The byte after a command's ESC belongs to that command, whatever it is.
std::vector<std::string> split_messages(const char *data, size_t len)
{
    // Example: "ok\n" ESC a "x" ESC b "y" gives "ok\n", then ESC a "x", then ESC b "y". The check
    // on start+1 keeps an ESC that directly follows a command's ESC as that command's byte, so ESC
    // ESC "z" stays one message.
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t i = 1; i < len; i++) {
        if (data[i] == ESC && !(data[start] == ESC && i == start + 1)) {
            out.emplace_back(data + start, i - start);
            start = i;
        }
    }
    if (start < len)
        out.emplace_back(data + start, len - start);
    return out;
}

// First-field keywords of host commands, compared exactly and case-sensitively; several synonyms
// share a code.
const struct {
    const char *keyword;
    int code;
} host_keywords[] = {
    {"exit", HC_EXIT},
    {"updown", HC_UPDOWN},
    {"down", HC_DOWN},
    {"up", HC_UP},
    {"done", HC_DONE},
    {"acqdone", HC_DONE},
    {"readdef", HC_READDEF},
    {"setexp", HC_READDEF},
    {"readdefandopen", HC_READDEF_OPEN},
    {"setexpandopen", HC_READDEF_OPEN},
    {"readdefandshow", HC_READDEF_SHOW},
    {"setexpandshow", HC_READDEF_SHOW},
    {"opendef", HC_OPENDEF},
    {"exec", HC_EXEC},
    {"close", HC_CLOSE},
    {"debug", HC_DEBUG},
    {"-debug", HC_NODEBUG},
    {"select", HC_SELECT},
    {"open", HC_SELECT},
    {"mask", HC_MASK},
    {"unmask", HC_UNMASK},
};

} // namespace

// ------------------------------------------------------------ formatting

std::string format_lib_request(const char *prog, int code, int pid, const char *arg)
{
    // Library form, with the argument inside single quotes: prog "p", code 13, pid 42 and arg
    // "a'b" give p('SYNCFUNC', 13, 42,'a\'b') followed by a newline.
    if (!arg)
        return strprintf("%s('SYNCFUNC', %d, %d)\n", prog, code, pid);
    return strprintf("%s('SYNCFUNC', %d, %d,'%s')\n", prog, code, pid, escape_quotes(arg).c_str());
}

std::string format_pipe_request(const char *prog, int code, int pid, const char *arg)
{
    // Pipe form: a leading count, then quoted fields separated by " ," and a closing ESC instead
    // of a newline.
    if (!arg)
        return strprintf("3 ,\"%s\" ,\"SYNCFUNC\" ,\"%d\" ,\"%d\"%c", prog, code, pid, ESC);
    return strprintf("4 ,\"%s\" ,\"SYNCFUNC\" ,\"%d\" ,\"%d\" ,\"%s\"%c", prog, code, pid, arg, ESC);
}

std::string format_lib_macro_load(const char *path, const char *name)
{
    return strprintf("macrold('%s'):$dum %s\n", path, name);
}

std::string format_lib_macro_purge(const char *path, const char *name, bool debug_on)
{
    // With debug on, the macro is only purged and its file is left on disk; otherwise the file is
    // deleted as well.
    if (debug_on)
        return strprintf("purge('%s')\n", name);
    return strprintf("purge('%s') delete('%s')\n", name, path);
}

std::string format_pipe_macro_load(const char *prog, int pid, const char *path, const char *name)
{
    // Pipe form of the macro load, sent as request REQ_MACRO with the newline inside the quoted
    // field.
    return strprintf("5 ,\"%s\" ,\"SYNCFUNC\" ,\"%d\" ,\"%d\" ,\"macrold('%s'):$dum %s\n\"%c", prog, REQ_MACRO,
                     pid, path, name, ESC);
}

std::string format_pipe_macro_purge(const char *prog, int pid, const char *path, const char *name,
                                    bool debug_on)
{
    // The debug form ends in ESC like every other pipe message, so that the
    // host sees where it ends.
    if (debug_on)
        return strprintf("5 ,\"%s\" ,\"SYNCFUNC\" ,\"%d\" ,\"%d\" ,\"purge('%s')\n\"%c", prog, REQ_MACRO, pid,
                         name, ESC);
    return strprintf("5 ,\"%s\" ,\"SYNCFUNC\" ,\"%d\" ,\"%d\" ,\"purge('%s') delete('%s')\n\"%c", prog, REQ_MACRO,
                     pid, name, path, ESC);
}

// ------------------------------------------------------------ outgoing

void cmd_to_zelt(int code)
{
    // Sends without waiting for a reply and without touching mess or ret.
    if (tevla_state.out_ok < 0)
        return;
    send_request(code, nullptr);
}

void sync_read_zelt(int code)
{
    // Works like sync_request without an argument: afterwards mess holds the reply, or null if
    // nothing was sent or the wait ended without a reply.
    host_channel.mess = nullptr;
    if (tevla_state.out_ok < 0) {
        if (tevla_state.debug > 0)
            std::fprintf(stderr, " error: couldn't send cmd %d to Zelt\n", code);
        return;
    }
    host_channel.ret = 0;
    send_request(code, nullptr);
    wait_4_zelt_respond();
}

void sync_query_zelt(const char *text)
{
    sync_request(REQ_QUERY, text);
}

const char *get_zelt_value(const char *text)
{
    // The returned pointer is host_channel.mess, which points into the reply buffer and is valid
    // only until the next reply arrives.
    sync_request(REQ_VALUE, text);
    return host_channel.mess;
}

void wait_4_zelt_respond()
{
    // With the input handler installed, events are pumped until the handler sets ret or the pipe
    // closes, which clears input_id and sets ret.
    if (host_channel.input_id) {
        // The input handler sets host_channel.ret; everything else is dispatched
        // meanwhile. No time limit: the host answers when it can.
        while (!host_channel.ret && host_channel.input_id)
            XtAppProcessEvent(host_channel.app, XtIMAll);
        if (host_channel.ret)
            return;
    }
    // Without the handler, one blocking read is done on the input pipe. A descriptor below 1 means
    // there is none, and the call returns without waiting.
    if (tevla_state.in_pipe < 1)
        return;
    char buf[ZELT_WAIT_READ_MAX + 1];
    ssize_t n;
    for (;;) {
        n = read(tevla_state.in_pipe, buf, ZELT_WAIT_READ_MAX);
        // An interrupted read is retried unless something has already answered.
        if (n < 0 && errno == EINTR && !host_channel.ret)
            continue;
        break;
    }
    // End of file or an error also ends the wait, and mess is left unchanged.
    if (n <= 0) {
        host_channel.ret = 1;
        return;
    }
    host_channel.ret = 1;
    // Every message of the read is handled with from_handler false: replies set mess, and host
    // commands are run or queued.
    for (auto &msg : split_messages(buf, static_cast<size_t>(n)))
        take_message(msg, false);
}

void macro_to_zelt(const char *dir, const char *name)
{
    if (tevla_state.out_ok < 0 || !name)
        return;
    // An absolute name is used as the path; otherwise it is placed under dir. The host is given
    // the base name of name as the macro name.
    std::string path = name[0] == '/' ? std::string(name) : std::string(dir ? dir : "") + "/" + name;
    if (!*name)
        return;
    // A file just written must be visible before the host is told.
    for (int i = 0; i < 1000; i++) {
        // Makes up to 1000 tries, flushing all stdio output before each check that the file
        // exists.
        std::fflush(nullptr);
        if (access(path.c_str(), F_OK) == 0)
            break;
    }
    const char *slash = std::strrchr(name, '/');
    std::string mname = slash ? slash + 1 : name;
    bool dbg = tevla_state.debug > 0;
    // Over the pipe each message is followed by a wait for a REQ_EXPDIR reply, so the purge is
    // sent only after the host has answered the load.
    if (pipe_channel()) {
        std::string load = format_pipe_macro_load(tevla_state.prog_name, tevla_state.proc_pid, path.c_str(), mname.c_str());
        if (dbg)
            std::fprintf(stderr, "macro to zelt: %s", load.c_str());
        if (tevla_state.do_preview && host_channel.hooks.show_macro)
            host_channel.hooks.show_macro(path.c_str());
        write_pipe(load);
        sync_read_zelt(REQ_EXPDIR);
        write_pipe(format_pipe_macro_purge(tevla_state.prog_name, tevla_state.proc_pid, path.c_str(), mname.c_str(), dbg));
        sync_read_zelt(REQ_EXPDIR);
        return;
    }
    std::string load = format_lib_macro_load(path.c_str(), mname.c_str());
    if (dbg)
        std::fprintf(stderr, "macro to zelt: %s", load.c_str());
    if (tevla_state.do_preview && host_channel.hooks.show_macro)
        host_channel.hooks.show_macro(path.c_str());
    // The library form sends the load and the purge back to back without waiting.
    sendToZelt(load.c_str());
    sendToZelt(format_lib_macro_purge(path.c_str(), mname.c_str(), dbg).c_str());
}

int check_show_status(const char *text)
{
    // Null or blank text counts as shown (1), "no"/"No" as hidden (0) and "yes"/"Yes" as shown.
    // Anything else, such as " $x>0", is sent to the host as a query, and the leading integer of
    // the reply is the result, or 0 if there is no reply.
    if (!text)
        return 1;
    while (*text == ' ' || *text == '\t')
        text++;
    if (!*text)
        return 1;
    if (std::strcmp(text, "no") == 0 || std::strcmp(text, "No") == 0)
        return 0;
    if (std::strcmp(text, "yes") == 0 || std::strcmp(text, "Yes") == 0)
        return 1;
    sync_query_zelt(text);
    if (!host_channel.mess)
        return 0;
    return leading_int_clamped(host_channel.mess);
}

const char *console_notice(int status)
{
    // Any negative status gives the not-ready text, and 1, 2 and 9 have their own texts; other
    // statuses have no notice.
    if (status < 0)
        return " Acquistion console is not ready. ";
    switch (status) {
    case 1: return "Experiment is active already.\n       Wait a moment, please.";
    case 2: return "Experiment is queued already.\n       Wait a moment, please.";
    case 9: return "Zelt is not ready.\nRun Tevla from Zelt.";
    default: return nullptr;
    }
}

int query_console()
{
    sync_read_zelt(REQ_CONSOLE);
    // No reply counts as status 9. A status with a notice is shown through the alert hook, but in
    // debug mode the call still returns 0 so the program goes on. A status without a notice, such
    // as 3, is returned without an alert.
    int status = host_channel.mess ? leading_int_clamped(host_channel.mess) : 9;
    if (status == 0)
        return 0;
    const char *text = console_notice(status);
    if (!text)
        return status;
    if (host_channel.hooks.alert)
        host_channel.hooks.alert(text);
    return tevla_state.debug > 0 ? 0 : status;
}

// ------------------------------------------------------------ incoming

void set_pipe_in_func()
{
    // The handler is installed at most once, and only with an input pipe above 0 and an
    // application context. remove_pipe_in_func clears input_id so it can be installed again.
    if (tevla_state.in_pipe > 0 && host_channel.app && !host_channel.input_id)
        host_channel.input_id = XtAppAddInput(host_channel.app, tevla_state.in_pipe, reinterpret_cast<XtPointer>(XtInputReadMask), read_from_zelt,
                               nullptr);
}

void remove_pipe_in_func()
{
    if (host_channel.input_id)
        XtRemoveInput(host_channel.input_id);
    host_channel.input_id = 0;
}

void read_from_zelt(XtPointer, int *, XtInputId *)
{
    char buf[ZELT_READ_MAX + 1];
    ssize_t n = read(tevla_state.in_pipe, buf, ZELT_READ_MAX);
    // EINTR and EAGAIN leave the handler in place; Xt calls it again when the pipe is readable.
    if (n < 0 && (errno == EINTR || errno == EAGAIN))
        return;
    if (n <= 0) {
        // The host closed the pipe (it has ended, or it failed): stop
        // watching it, so the loop does not spin, end a wait that can no
        // longer be answered, and tell the program, which leaves.
        if (tevla_state.debug > 0)
            std::fprintf(stderr, "  input pipe closed\n");
        remove_pipe_in_func();
        host_channel.ret = 1;
        if (host_channel.hooks.host_gone)
            host_channel.hooks.host_gone();
        return;
    }
    take_zelt_input(buf, static_cast<size_t>(n));
}

void take_zelt_input(char *data, size_t len)
{
    // A read of fewer than two bytes is dropped whole. The data need not end in NUL, since len
    // bounds every message.
    if (len < 2)
        return;
    for (auto &msg : split_messages(data, len))
        take_message(msg, true);
}

int zelt_keyword_code(const char *keyword)
{
    for (const auto &k : host_keywords)
        if (std::strcmp(keyword, k.keyword) == 0)
            return k.code;
    return -1;
}

int parse_zelt_cmd(char *text)
{
    // args is cleared on every call, so a failed parse leaves no stale fields.
    host_channel.argc = 0;
    for (auto &a : host_channel.args)
        a = nullptr;
    // A command must start with a digit.
    if (!text || !std::isdigit(static_cast<unsigned char>(text[0])))
        return -1;
    char *p = text;
    while (host_channel.argc < ZELT_MAX_FIELDS) {
        // Each field begins after ," with its blanks skipped, and ends at the next quote not
        // preceded by a backslash, which is overwritten with NUL; args therefore point into text,
        // and text is changed. For example, 2 ,"exec" ,"ls -l" gives args "exec" and "ls -l" and
        // the code of exec. A field with no closing quote runs to the end.
        p = std::strstr(p, ",\"");
        if (!p)
            break;
        p += 2;
        while (*p == ' ' || *p == '\t')
            p++;
        host_channel.args[host_channel.argc++] = p;
        if (host_channel.argc == ZELT_MAX_FIELDS)
            break;  // the ninth field runs to the end of the text
        char *q = p;
        while (*q && !(*q == '"' && q[-1] != '\\'))
            q++;
        if (!*q)
            break;
        *q = '\0';
        p = q + 1;
    }
    if (host_channel.argc == 0)
        return -1;
    return zelt_keyword_code(host_channel.args[0]);
}

void exec_input(bool fromQueue, char *text)
{
    // A copy is kept for the debug line because parsing writes NULs into text.
    std::string copy = text ? text : "";
    int code = parse_zelt_cmd(text);
    if (tevla_state.debug > 0)
        std::fprintf(stderr, " command from zelt: %d %s\n", code, copy.c_str());
    // Each hook may be null and is then skipped, but tevlaWinVisible is still updated, so it
    // follows the commands received rather than what a hook did.
    switch (code) {
    case HC_EXIT:
        if (host_channel.hooks.exit_program)
            host_channel.hooks.exit_program();
        break;
    case HC_UPDOWN:
        if (tevla_state.tevlaWinVisible) {
            if (host_channel.hooks.main_down)
                host_channel.hooks.main_down();
            tevla_state.tevlaWinVisible = 0;
        } else {
            if (host_channel.hooks.main_up)
                host_channel.hooks.main_up();
            tevla_state.tevlaWinVisible = 1;
        }
        break;
    case HC_DOWN:
        if (host_channel.hooks.main_down)
            host_channel.hooks.main_down();
        tevla_state.tevlaWinVisible = 0;
        break;
    case HC_UP:
        if (host_channel.hooks.main_up)
            host_channel.hooks.main_up();
        tevla_state.tevlaWinVisible = 1;
        break;
    case HC_DONE:
        if (host_channel.hooks.go_released)
            host_channel.hooks.go_released();
        break;
    case HC_READDEF:
    case HC_READDEF_OPEN:
    case HC_READDEF_SHOW:
        // The directory in args[1] is copied, cut to fit defDir. The open and show variants then
        // call custom_open, with true only for show.
        if (host_channel.argc >= 2) {
            bounded_copy(tevla_state.defDir, sizeof tevla_state.defDir, host_channel.args[1]);
            if (tevla_state.debug > 0)
                std::fprintf(stderr, " def dir: %s\n", tevla_state.defDir);
            if (host_channel.hooks.setup_new_exp)
                host_channel.hooks.setup_new_exp();
            if (code != HC_READDEF && host_channel.hooks.custom_open)
                host_channel.hooks.custom_open(code == HC_READDEF_SHOW);
        }
        break;
    case HC_OPENDEF:
        if (host_channel.argc >= 3) {
            // Needs two fields after the keyword; the third, the directory, defaults to "user".
            const char *dir = host_channel.argc >= 4 ? host_channel.args[3] : "user";
            if (tevla_state.debug > 0)
                std::fprintf(stderr, " opendef : %s  %s\n", host_channel.args[1], host_channel.args[2]);
            if (host_channel.hooks.opendef)
                host_channel.hooks.opendef(host_channel.args[1], host_channel.args[2], dir);
        }
        break;
    case HC_EXEC:
        if (host_channel.argc >= 2) {
            if (tevla_state.debug > 0)
                std::fprintf(stderr, " exec: %s\n", host_channel.args[1]);
            if (host_channel.hooks.exec_commands)
                host_channel.hooks.exec_commands(host_channel.args[1]);
        }
        break;
    case HC_CLOSE:
        // Without names, every icon is closed and the main window is unmapped. With names, only
        // icons found by get_icon_by_name are closed, and unknown names are skipped.
        if (host_channel.argc < 2) {
            if (host_channel.hooks.close_all)
                host_channel.hooks.close_all();
            if (host_channel.hooks.main_unmap)
                host_channel.hooks.main_unmap();
            tevla_state.tevlaWinVisible = 0;
        } else {
            for (int i = 1; i < host_channel.argc; i++) {
                IconInfo *info = get_icon_by_name(host_channel.args[i]);
                if (info && host_channel.hooks.close_icon)
                    host_channel.hooks.close_icon(info);
            }
        }
        break;
    case HC_DEBUG:
        tevla_state.debug = 1;
        break;
    case HC_NODEBUG:
        tevla_state.debug = 0;
        break;
    case HC_SELECT:
        if (host_channel.argc < 2) {
            if (host_channel.hooks.main_up)
                host_channel.hooks.main_up();
            tevla_state.tevlaWinVisible = 1;
        } else {
            for (int i = 1; i < host_channel.argc; i++) {
                IconInfo *info = get_icon_by_name(host_channel.args[i]);
                // Only enabled icons are selected.
                if (info && info->enabled && host_channel.hooks.select_icon)
                    host_channel.hooks.select_icon(info);
            }
        }
        break;
    case HC_MASK:
    case HC_UNMASK:
        for (int i = 1; i < host_channel.argc; i++) {
            IconInfo *info = get_icon_by_name(host_channel.args[i]);
            // Masking skips disabled icons, while unmasking applies to any icon found; the hook
            // gets true for unmask.
            if (!info || (code == HC_MASK && !info->enabled))
                continue;
            if (host_channel.hooks.mask_icon)
                host_channel.hooks.mask_icon(info, code == HC_UNMASK);
        }
        break;
    default:
        break;  // unknown or malformed: ignored
    }
    (void)fromQueue;  // a queued command's text is freed by the queue
    // busy is cleared at the end whichever path ran, so the next queued command can run on the
    // next timer firing.
    host_channel.busy = 0;
}

void appendExecStr(const char *text)
{
    if (!text || !*text)
        return;
    // Empty commands are not queued. Each append rearms the timer with the first delay, so during
    // a burst of commands the first one runs only after the last has arrived.
    host_channel.queue.emplace_back(text);
    arm_timer(QUEUE_FIRST_MS);
}

void timerExecProc(XtPointer, XtIntervalId *)
{
    // The id is cleared so that arm_timer does not remove a timeout that has already fired.
    host_channel.timer = 0;
    // While a command runs, the queue is retried after QUEUE_BUSY_MS; otherwise one command runs
    // per firing.
    if (host_channel.busy && !host_channel.queue.empty()) {
        arm_timer(QUEUE_BUSY_MS);
        return;
    }
    if (host_channel.queue.empty())
        return;
    std::string text = std::move(host_channel.queue.front());
    host_channel.queue.pop_front();
    host_channel.busy = 1;
    std::vector<char> buf(text.begin(), text.end());
    buf.push_back('\0');
    exec_input(true, buf.data());
    // The rest of the queue runs on later firings, one per firing, without
    // waiting for another command to arrive.
    if (!host_channel.queue.empty() && !host_channel.timer)
        arm_timer(QUEUE_FIRST_MS);
}
