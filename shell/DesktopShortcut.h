#pragma once
// The desktop shortcut to the launcher: a Desktop Entry file in the user's XDG desktop folder.
#include <optional>
#include <string>

// The XDG desktop folder: $XDG_DESKTOP_DIR, else the XDG_DESKTOP_DIR line of
// $XDG_CONFIG_HOME/user-dirs.dirs (default ~/.config), else ~/Desktop. Empty when none is known.
std::string DesktopFolder();
// One Exec argument quoted by the Desktop Entry rules and escaped for a string value; nothing for a
// text that cannot be written there (control characters).
std::optional<std::string> QuoteExecArgument(const std::string& argument);
// Writes <folder>/<name>.desktop starting program (an absolute path of a program that exists).
// False when the folder is missing, the program is not such a path or the file cannot be written.
bool CreateShellLink(const std::string& program, const std::string& folder, const std::string& name,
                     const std::string& description);
// The game's shortcut on the desktop: the launcher in the game folder when it is there, else this
// launcher itself.
bool CreateGameShortcut(const std::string& gameFolder);
