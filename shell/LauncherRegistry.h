#pragma once
// The launcher's two registry values under HKEY_LOCAL_MACHINE.
#include <cstdint>
#include <string>

// SOFTWARE\Brennic, value PellLoginHandle (REG_DWORD): written only when the key already exists.
long PublishLauncherWindow(std::uint32_t value);
// <key>, value Path (REG_SZ): the game folder as text (at most 259 characters), the key created
// when missing. 0 on success, else the registry's error.
long WriteGamePathToRegistry(const std::string& key, const std::string& path);
