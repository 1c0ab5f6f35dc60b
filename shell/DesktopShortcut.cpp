/*
 * Writes a Desktop Entry shortcut to the launcher into the user's desktop folder. DesktopFolder
 * finds that folder from the environment or from user-dirs.dirs. QuoteExecArgument makes the
 * program path fit the Exec key. CreateShellLink checks the folder, program and name before it
 * replaces the .desktop file.
 */
#include "shell/DesktopShortcut.h"

#include <cstdlib>
#include <fstream>

#include "platform/Module.h"
#include "platform/Path.h"

namespace {

constexpr const char* kGameTitle = "Vantaris Online";
constexpr const char* kLauncherName = "vorn";

std::string Env(const char* name) {
    // An unset variable and an empty one both come back as empty text.
    const char* value = std::getenv(name);
    return value ? value : "";
}

// XDG_DESKTOP_DIR="$HOME/Desktop" in user-dirs.dirs: only $HOME is expanded there.
std::string DesktopFromUserDirs(const std::string& home) {
    std::string config = Env("XDG_CONFIG_HOME");
    if (config.empty() && !home.empty()) config = home + "/.config";
    if (config.empty()) return {};
    std::ifstream in(config + "/user-dirs.dirs");
    const std::string prefix = "XDG_DESKTOP_DIR=\"";
    for (std::string line; std::getline(in, line);) {
        // The first line that starts with the prefix and ends in a quote decides, even when its
        // value is then refused.
        if (line.rfind(prefix, 0) != 0 || line.size() < prefix.size() + 1 || line.back() != '"') continue;
        std::string value = line.substr(prefix.size(), line.size() - prefix.size() - 1);
        // With HOME=/home/a, "$HOME/Desktop" becomes /home/a/Desktop; a value that is still not
        // absolute gives nothing.
        if (value.rfind("$HOME", 0) == 0) value = home + value.substr(5);
        return value.empty() || value[0] != '/' ? std::string() : value;
    }
    return {};
}

bool IsExistingAbsoluteProgram(const std::string& path) {
    return !path.empty() && path[0] == '/' && platform::IsRegularFile(path);
}

}  // namespace

std::string DesktopFolder() {
    std::string folder = Env("XDG_DESKTOP_DIR");
    if (!folder.empty()) return folder;
    std::string home = Env("HOME");
    folder = DesktopFromUserDirs(home);
    if (!folder.empty()) return folder;
    return home.empty() ? std::string() : home + "/Desktop";
}

std::optional<std::string> QuoteExecArgument(const std::string& argument) {
    std::string quoted = "\"";
    for (char c : argument) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return std::nullopt;
        // The path /opt/a$b%c becomes "/opt/a\$b%%c" here, and the loop below turns it into
        // "/opt/a\\$b%%c".
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        quoted += c;
        if (c == '%') quoted += '%';  // a literal percent sign, not a field code
    }
    quoted += '"';
    // The Exec value is a string value too: its backslashes are escaped once more.
    std::string escaped;
    for (char c : quoted) {
        if (c == '\\') escaped += '\\';
        escaped += c;
    }
    return escaped;
}

bool CreateShellLink(const std::string& program, const std::string& folder, const std::string& name,
                     const std::string& description) {
    // Every check comes before anything is written, so a refused call leaves the folder untouched.
    if (folder.empty() || !platform::IsDirectory(folder) || !IsExistingAbsoluteProgram(program)) return false;
    if (!platform::IsPlainFileName(name)) return false;
    std::optional<std::string> exec = QuoteExecArgument(program);
    if (!exec) return false;
    // Name and description go into the entry as given.
    std::string entry = "[Desktop Entry]\nType=Application\nName=" + name + "\nComment=" + description +
                        "\nExec=" + *exec + "\nTerminal=false\n";
    return platform::ReplaceFileContents(platform::JoinPath(folder, name + ".desktop"), entry);
}

bool CreateGameShortcut(const std::string& gameFolder) {
    std::string program = platform::JoinPath(gameFolder, kLauncherName);
    // The running program's own path is used when the game folder holds no launcher.
    if (!IsExistingAbsoluteProgram(program)) program = platform::GetModuleFileName();
    return CreateShellLink(program, DesktopFolder(), kGameTitle, kGameTitle);
}
