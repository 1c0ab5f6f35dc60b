#pragma once
// SHBrowseForFolder's stand-in: the system folder chooser, modal to the calling thread (which keeps
// serving what is sent and posted to it meanwhile).
#include <optional>
#include <string>

#include "platform/WinTypes.h"

namespace platform {

// Asks for a folder, opening on initial (either path form). The chosen folder in native form, or
// nullopt when the user cancelled or no chooser can be shown.
std::optional<std::string> BrowseForFolder(const std::string& title, const std::string& initial);

// Replaces the chooser (tests): it is called instead and its answer returned. nullptr: the system's.
using FolderBrowserAnswerer = std::optional<std::string> (*)(const std::string& title, const std::string& initial);
void SetFolderBrowserAnswerer(FolderBrowserAnswerer answerer);

}  // namespace platform
