#pragma once
// The process's one road to a message box. Every box that the launcher raises (from any thread)
// goes through AfxMessageBox; the application installs the handler that shows its skinned box, so
// the login side reaches it without knowing the application.
#include <functional>
#include <string>

#include "platform/WinTypes.h"

// text, button style (MB_OK: OK alone; MB_OKCANCEL: OK and Cancel) -> IDOK or IDCANCEL.
using MessageBoxHandler = std::function<int(const std::string& text, platform::UINT type)>;

// Installs the handler (empty: the built-in default, a skinned box without an owner); returns the previous.
MessageBoxHandler SetMessageBoxHandler(MessageBoxHandler handler);
// Shows text modally on the calling thread and returns the identifier of the button that closed it.
int AfxMessageBox(const std::string& text, platform::UINT type);
