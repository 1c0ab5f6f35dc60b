#pragma once
// Where the installed game client lives, and the Flash player check.
#include <string>

struct GameRecord;

// 1 and record->GamePath set when the launcher's folder or the folder named in the registry
// (HKLM\<GameReg>, value Path) holds version.dat, the game executable and the launcher, none empty.
int LocateGameDirectory(GameRecord* record);
// HKLM\key, value Path into *out (at most 259 bytes); 0 or the registry error (out untouched).
long ReadGamePathFromRegistry(const char* key, std::string* out);
// A regular file whose size is above 0.
bool FileExistsNonEmpty(const std::string& path);
// The default value of HKCR\CLSID\<clsid>\InprocServer32; false when it cannot be read.
bool GetComServerPath(const std::string& clsid, std::string* out);
// The product version text of a file into out (260 bytes); out untouched when the file has none.
// Here a file carries its product version as a small record in its bytes: the ASCII text
// "ProductVersion=" followed by the version text ("32,0,0,465"), ended by a zero byte, CR or LF.
void GetFileProductVersion(const std::string& path, char* out);
// The major number of a file's product version: the text up to its first comma; 0 without a comma.
int FlashVersionNumber(const std::string& path);

inline constexpr const char* kFlashClassId = "{D27CDB6E-AE6D-11cf-96B8-444553540000}";
// The launcher's own file: "vorn.exe" on Windows is the program "vorn" here.
inline constexpr const char* kLauncherFileName = "vorn.exe";

// The Flash player check of start-up. gameFolder is the located game folder, empty when none.
// A newer copy in the game folder is copied to the system folder; registering it only records the
// control's path in the registry entry that the check reads. Nothing from the game folder is run.
void CheckFlashPlayer(const std::string& gameFolder);
