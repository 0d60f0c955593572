// The one definition of the front end's process-wide state.
#include "frontend/tevla.h"

#include <cstring>

char prog_name[PROG_NAME_MAX + 1];
std::string topClassName = "Tevla";
int isDialog = 0;
char systemdir[128] = "/zelt";
char userdir[128];
char UserName[USER_NAME_MAX + 1];
int proc_pid = 0;
int debug = 0;
int do_preview = 0;
int in_pipe = -1;
int out_pipe = -1;
int out_ok = -1;
int zelt_wait = 0;
xwin_id masterWin = 0;
xwin_id buttonWin = 0;
xwin_id zeltShell = 0;
char mainDim[MAIN_DIM_MAX + 1];
char defFile[DIALOG_FILE_MAX + 1];
char outFile[DIALOG_FILE_MAX + 1];
char outDir[DIALOG_FILE_MAX + 1];
std::string defName;
std::string outName;
int win_x = -1, win_y = -1;
int custom_flag = 0;
int archive_flag = 0;
std::string archive_def;
int tevlaWinVisible = 0;
int decorWidth = 0, decorHeight = 0;
int rt_file[RT_FILE_SLOTS];
char defDir[EXPDIR_MAX + 1];
char expdir[EXPDIR_MAX + 1];

void reset_tevla_state()
{
    std::memset(prog_name, 0, sizeof prog_name);
    topClassName = "Tevla";
    isDialog = 0;
    std::strcpy(systemdir, "/zelt");
    std::memset(userdir, 0, sizeof userdir);
    std::memset(UserName, 0, sizeof UserName);
    proc_pid = 0;
    debug = 0;
    do_preview = 0;
    in_pipe = -1;
    out_pipe = -1;
    out_ok = -1;
    zelt_wait = 0;
    masterWin = buttonWin = zeltShell = 0;
    std::memset(mainDim, 0, sizeof mainDim);
    std::memset(defFile, 0, sizeof defFile);
    std::memset(outFile, 0, sizeof outFile);
    std::memset(outDir, 0, sizeof outDir);
    defName.clear();
    outName.clear();
    win_x = win_y = -1;
    custom_flag = 0;
    archive_flag = 0;
    archive_def.clear();
    tevlaWinVisible = 0;
    decorWidth = decorHeight = 0;
    std::memset(rt_file, 0, sizeof rt_file);
    std::memset(defDir, 0, sizeof defDir);
    std::memset(expdir, 0, sizeof expdir);
}
