#pragma once
// The application's message box as the login side raises it (also on the login worker): the
// skinned box with OK, unless a replacement is installed (the main window's routing, or a test).
#include <functional>
#include <string>

void ShowLoginMessage(const std::string& text);
// Installs replacement (empty: the skinned box) and returns the previous one.
std::function<void(const std::string&)> SetLoginMessageHook(std::function<void(const std::string&)> replacement);
