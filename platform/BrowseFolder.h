#pragma once
// SHBrowseForFolder's stand-in: the system folder chooser, modal to the calling thread (which keeps
// serving what is sent and posted to it meanwhile).
#include <optional>
#include <string>

#include "platform/WinTypes.h"

namespace platform {

// What a chooser tells its callback: it is set up and about to show.
inline constexpr UINT BFFM_INITIALIZED = 1;

// A chooser as its callback steers it before it shows.
class FolderChooserSetup {
public:
    // BFFM_SETSELECTION's stand-in: the chooser opens on folder (either path form).
    void SetSelection(const std::string& folder) { m_selection = folder; }
    const std::string& Selection() const { return m_selection; }

private:
    std::string m_selection;
};

// A chooser's callback, called on the asking thread with a BFFM_ message and the asker's data; its
// result is not read.
using BFFCALLBACK = int (*)(FolderChooserSetup& chooser, UINT message, LPARAM data);

// Asks for a folder; callback (when given) is told BFFM_INITIALIZED first. The chosen folder in
// native form, or nullopt when the user cancelled or no chooser can be shown.
std::optional<std::string> BrowseForFolder(const std::string& title, BFFCALLBACK callback, LPARAM data);

// Replaces the chooser (tests): it is called instead, with the folder the chooser would open on, and
// its answer returned. nullptr: the system's.
using FolderBrowserAnswerer = std::optional<std::string> (*)(const std::string& title, const std::string& initial);
void SetFolderBrowserAnswerer(FolderBrowserAnswerer answerer);

}  // namespace platform
