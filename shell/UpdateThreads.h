#pragma once
// The workers of the main window: the version check that decides the first page, the game update
// (patching, then the way to the login and the game start), the whole-client download and the stop.
// Each runs on a thread owned by the main window and reads the game record from its own copy.
#include <memory>

struct GameRecord;
class CYwSafeLoginDlg;

void CheckUpdateThread(CYwSafeLoginDlg& dlg, std::shared_ptr<const GameRecord> game, bool fullDownloadFlow);
void GameUpdateThread(CYwSafeLoginDlg& dlg, std::shared_ptr<const GameRecord> game);
void FullDownloadThread(CYwSafeLoginDlg& dlg, std::shared_ptr<const GameRecord> game);
void StopDownloadThread(CYwSafeLoginDlg& dlg, bool fullDownloadFlow);

// The patch passes from the local version up to (not including) the target: every version but
// those ending in 4444; at least 1, so that a weight of 100 / passes is always defined.
int CountPatchPasses(int localVersion, int targetVersion);
