// Process-wide state of the front end tevla, set during start-up and read
// by every module. One definition of each lives in tevla_state.cpp.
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

extern char prog_name[PROG_NAME_MAX + 1];
extern std::string topClassName;   // "Tevla", or "Dialog" in dialog mode without -W
extern int isDialog;
extern char systemdir[128];
extern char userdir[128];
extern char UserName[USER_NAME_MAX + 1];
extern int proc_pid;
extern int debug;
extern int do_preview;
extern int in_pipe;
extern int out_pipe;
extern int out_ok;
extern int zelt_wait;
extern xwin_id masterWin;
extern xwin_id buttonWin;
extern xwin_id zeltShell;
extern char mainDim[MAIN_DIM_MAX + 1];
extern char defFile[DIALOG_FILE_MAX + 1];
extern char outFile[DIALOG_FILE_MAX + 1];
extern char outDir[DIALOG_FILE_MAX + 1];
extern std::string defName;
extern std::string outName;
extern int win_x, win_y;
extern int custom_flag;
extern int archive_flag;
extern std::string archive_def;    // empty: none
extern int tevlaWinVisible;
extern int decorWidth, decorHeight;
extern int rt_file[RT_FILE_SLOTS];

// Experiment state shared with the button commands and the panels.
extern char defDir[EXPDIR_MAX + 1];   // experiment directory given by the host
extern char expdir[EXPDIR_MAX + 1];   // directory returned by request 4

// Sets every variable above to its start-up default (tests call it between
// cases).
void reset_tevla_state();
