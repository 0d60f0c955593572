/* A small acquisition process written in C against the installed headers of
 * libacqipc, for the multi-process tests of the named and experiment queues.
 *
 *   acqipc_qpeer recv NAME COUNT MODE   create NAME's queue, print "ready",
 *       then by MODE: "hold"  wait for a line on standard input, receive
 *                             without waiting until empty, print each text;
 *                     "block" receive COUNT messages waiting (no handler for
 *                             the user-1 signal is set);
 *                     "async" setMsgQAsync; the handler drains the queue and
 *                             prints each text with "outside=1" when it runs
 *                             outside the signal handler; ends after COUNT.
 *       Prints "end N" (the messages left) before it exits.
 *   acqipc_qpeer send NAME TYPE TEXT    open NAME and send TEXT with TYPE;
 *       exit 0 when sendMsgQ returned 0, 1 when -1, 2 when the open failed.
 *   acqipc_qpeer expq Q TAG N KEEP      N times: add "TAG-i" at the tail of
 *       queue Q and delete "TAG-(i-KEEP)"; exit 0 when every call succeeded.
 *   acqipc_qpeer families KEY DBFILE    a queue object of KEY and a key
 *       database in DBFILE (key 4711), used from C; prints one line per check, exit 0
 *       when all hold.
 */
#include <acqipc/expQfuncs.h>
#include <acqipc/ipcKeyDbm.h>
#include <acqipc/ipcMsgQLib.h>
#include <acqipc/msgQLib.h>
#include <acqipc/asynchandler.h>

#include <signal.h>
#include <sys/ipc.h>
#include <unistd.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static NAMED_Q_ID g_q;
static int g_got;

static int user1Masked(void)
{
    sigset_t cur;
    sigprocmask(SIG_BLOCK, NULL, &cur);
    return sigismember(&cur, SIGUSR1);
}

static void onMessage(void)
{
    char buf[300];
    int outside = !user1Masked();
    while (recvMsgQ(g_q, buf, 256, 0) >= 0) {
        printf("%s outside=%d\n", buf, outside);
        g_got++;
    }
    fflush(stdout);
}

static int recvMain(const char *name, int count, const char *mode)
{
    char buf[300], line[16];
    g_q = createMsgQ(name, 0, 0);
    if (g_q == NULL)
        return 2;
    if (strcmp(mode, "async") == 0 && setMsgQAsync(g_q, onMessage) != 0)
        return 3;
    printf("ready\n");
    fflush(stdout);
    if (strcmp(mode, "hold") == 0) {
        if (fgets(line, sizeof line, stdin) == NULL)
            return 4;
        while (recvMsgQ(g_q, buf, 256, 0) >= 0)
            printf("%s\n", buf);
    } else if (strcmp(mode, "block") == 0) {
        for (int i = 0; i < count; i++) {
            if (recvMsgQ(g_q, buf, 256, -1) < 0)
                return 5;
            printf("%s\n", buf);
        }
    } else if (strcmp(mode, "async") == 0) {
        while (g_got < count)
            if (asyncWait(-1) < 0)
                return 6;
    }
    printf("end %d\n", msgesInMsgQ(g_q));
    fflush(stdout);
    closeMsgQ(g_q);
    return 0;
}

static int sendMain(const char *name, int type, const char *text)
{
    NAMED_Q_ID q = openMsgQ(name);
    if (q == NULL)
        return 2;
    int rc = sendMsgQ(q, text, (int)strlen(text), type, 1);
    closeMsgQ(q);
    return rc == 0 ? 0 : 1;
}

static int expqMain(int q, const char *tag, int n, int keep)
{
    char id[64], info[64];
    int bad = 0;
    initExpQs(0);
    for (int i = 0; i < n; i++) {
        snprintf(id, sizeof id, "%s-%d", tag, i);
        snprintf(info, sizeof info, "%d %s", i, tag);
        if (expQaddToTail(q, id, info) != 0)
            bad++;
        if (i >= keep) {
            snprintf(id, sizeof id, "%s-%d", tag, i - keep);
            if (expQdelete(q, id) != 0)
                bad++;
        }
    }
    expQRelease();
    if (bad)
        fprintf(stderr, "expq %s: %d calls failed\n", tag, bad);
    return bad ? 1 : 0;
}

static int failed;

static void check(int ok, const char *what)
{
    printf("%s %s\n", ok ? "ok" : "FAILED", what);
    failed += !ok;
}

static int familiesMain(int key, const char *dbfile)
{
    char buf[65];
    IPC_KEY_ENTRY e;
    MSG_Q_ID q = msgQCreate(key, 64);
    check(q != NULL, "msgQCreate");
    if (q == NULL)
        return 1;
    check(msgQSend(q, "low", 3, 1, 9) == 0 && msgQSend(q, "high", 4, 1, 2) == 0, "msgQSend");
    check(msgQNumMsgs(q) == 2, "msgQNumMsgs");
    check(msgQReceive(q, buf, 64, 0) == 4 && strcmp(buf, "high") == 0, "msgQReceive takes type 2 first");
    check(msgQReceive(q, buf, 64, 0) == 3 && strcmp(buf, "low") == 0, "msgQReceive then type 9");
    msgQDelete(q);

    KEY_DBM_ID db = ipcKeyDbmCreate(dbfile, 4711, 4);
    check(db != NULL, "ipcKeyDbmCreate");
    if (db == NULL)
        return 1;
    check(ipcKeySet(db, "c-caller", 31, (int)getpid(), 7, "/c/path") == 0, "ipcKeySet");
    check(ipcKeyGet(db, "c-caller", &e) == 0 && e.value == 31 && e.pid == (int)getpid() && e.active == 1 &&
              e.ipcKey == (int)ftok(dbfile, 7) && strcmp(e.path, "/c/path") == 0,
          "ipcKeyGet in host order");
    check(sizeof e == 532, "IPC_KEY_ENTRY is 532 bytes");
    check(ipcKeyClear(db, "c-caller") == 0 && ipcKeyGet(db, "c-caller", &e) == -1, "ipcKeyClear");
    ipcKeyDbmClose(db);
    return failed ? 1 : 0;
}

int main(int argc, char **argv)
{
    if (argc == 4 && strcmp(argv[1], "families") == 0)
        return familiesMain((int)strtol(argv[2], NULL, 0), argv[3]);
    if (argc == 5 && strcmp(argv[1], "recv") == 0)
        return recvMain(argv[2], atoi(argv[3]), argv[4]);
    if (argc == 5 && strcmp(argv[1], "send") == 0)
        return sendMain(argv[2], atoi(argv[3]), argv[4]);
    if (argc == 6 && strcmp(argv[1], "expq") == 0)
        return expqMain(atoi(argv[2]), argv[3], atoi(argv[4]), atoi(argv[5]));
    fprintf(stderr, "usage: acqipc_qpeer recv NAME COUNT MODE | send NAME TYPE TEXT | expq Q TAG N KEEP |"
                    " families KEY DBFILE\n");
    return 64;
}
