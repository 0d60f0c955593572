// Process-wide state of the front end tevla, in one record defined in
// tevla_state.cpp.
#pragma once

#include <string>

// X window ids as the host passes them (decimal on the command line).
using xwin_id = unsigned long;

inline constexpr int PROG_NAME_MAX = 11;  // invocation name, cut here
inline constexpr int DIR_NAME_MAX = 95;   // zeltsystem, zeltuser: fewer than 96
inline constexpr int USER_NAME_MAX = 39;
inline constexpr int MAIN_DIM_MAX = 23;   // geometry string of the main window
inline constexpr int DIALOG_FILE_MAX = 127;
inline constexpr int RT_FILE_SLOTS = 12;
inline constexpr int EXPDIR_MAX = 255;

// The application's state: set during start-up (command line, environment,
// resources) and read by every module. The one instance is tevla_state; a
// test starts from a fresh one with tevla_state = TevlaState{}.
struct TevlaState {
    char prog_name[PROG_NAME_MAX + 1] = {};
    std::string topClassName = "Tevla";  // "Tevla", or "Dialog" in dialog mode without -W
    int isDialog = 0;
    char systemdir[128] = "/zelt";
    char userdir[128] = {};
    char UserName[USER_NAME_MAX + 1] = {};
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
    char mainDim[MAIN_DIM_MAX + 1] = {};
    char defFile[DIALOG_FILE_MAX + 1] = {};
    char outFile[DIALOG_FILE_MAX + 1] = {};
    char outDir[DIALOG_FILE_MAX + 1] = {};
    std::string defName;
    std::string outName;
    int win_x = -1, win_y = -1;
    int custom_flag = 0;
    int archive_flag = 0;
    std::string archive_def;             // empty: none
    int tevlaWinVisible = 0;
    int decorWidth = 0, decorHeight = 0;
    int rt_file[RT_FILE_SLOTS] = {};

    // Experiment state shared with the button commands and the panels.
    char defDir[EXPDIR_MAX + 1] = {};    // experiment directory given by the host
    char expdir[EXPDIR_MAX + 1] = {};    // directory returned by request 4
};
extern TevlaState tevla_state;
