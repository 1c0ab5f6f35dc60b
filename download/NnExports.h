#pragma once
// The exported entry points of the raw downloader module (NnDown.so), plain C.
#include <cstdint>

extern "C" {
// Downloads one file per CR LF separated URL line into dir; blocks until the end. Progress goes to
// notifyWnd (WM_USER+300, tag 999, NnProgress*) every progressPeriodMs; notifyWnd 0: no progress.
// 1 complete, 0 failure, 2 a temporary file not created, -199 stopped.
int NN_Down_nn(const char* urlList, const char* dir, std::uint32_t notifyWnd, int id, unsigned progressPeriodMs);
// The same for one file whose lines are mirrors of it: 1 complete or 0.
int NN_Down_n1(const char* mirrorList, const char* dir, std::uint32_t notifyWnd, int id, unsigned progressPeriodMs);
// Stops the first running download with that id: 1 once it has ended, 0 when none runs.
int NN_Stop(int id);
}

using NnDownFn = int (*)(const char*, const char*, std::uint32_t, int, unsigned);
using NnStopFn = int (*)(int);
