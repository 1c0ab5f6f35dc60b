// Host tool for laying out launcher installations and download servers, with the launcher's own
// container and checksum code, so that what it writes is what the launcher reads.
//
//   vorn-tool scramble <plain> <out>        the scrambled container of a plain file
//   vorn-tool unscramble <container> <out>  the plain body back; fails on a damaged container
//   vorn-tool checksum <file>...            the check-list checksum of each file, one a line
//   vorn-tool checkline <file> <name> <folder> [note]
//                                           the check-list line of a file (CR LF ended), the file
//                                           being served as <folder>/<name>
//   vorn-tool regkey <key>                  creates a key of HKEY_LOCAL_MACHINE in the launcher's
//                                           registry ($VORN_REGISTRY_ROOT), as a game installer does
#include "common/ScrambledFile.h"
#include "platform/Registry.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace {

constexpr const char* kUsage =
    "usage: vorn-tool scramble <plain> <out>\n"
    "       vorn-tool unscramble <container> <out>\n"
    "       vorn-tool checksum <file>...\n"
    "       vorn-tool checkline <file> <name> <folder> [note]\n"
    "       vorn-tool regkey <key>\n";

std::string Hex(std::uint32_t value) {
    char text[9];
    std::snprintf(text, sizeof text, "%08X", value);
    return text;
}

int Scramble(const std::string& plain, const std::string& out) {
    if (WriteScrambledFile(plain, out)) return 0;
    std::cerr << "vorn-tool: cannot scramble " << plain << " into " << out << "\n";
    return 1;
}

int Unscramble(const std::string& container, const std::string& out) {
    char* plain = nullptr;
    if (!ReadScrambledFile(container, &plain)) {
        std::cerr << "vorn-tool: " << container << " is missing or damaged (checksum)\n";
        return 1;
    }
    const std::unique_ptr<char[]> owner(plain);
    // The body's length is the container's less its 4-byte checksum: the body may hold zero bytes.
    std::error_code error;
    const auto size = std::filesystem::file_size(container, error);
    std::ofstream file(out, std::ios::binary | std::ios::trunc);
    file.write(plain, static_cast<std::streamsize>(error ? 0 : size - 4));
    file.close();
    if (error || !file) {
        std::cerr << "vorn-tool: cannot write " << out << "\n";
        return 1;
    }
    return 0;
}

int Checksums(const std::vector<std::string>& files) {
    int status = 0;
    for (const std::string& file : files) {
        const std::optional<std::uint32_t> sum = TryHashFile(file.c_str());
        if (!sum) {
            std::cerr << "vorn-tool: cannot read " << file << "\n";
            status = 1;
            continue;
        }
        std::cout << Hex(*sum) << "  " << file << "\n";
    }
    return status;
}

int CheckLine(const std::string& file, const std::string& name, const std::string& folder, const std::string& note) {
    const std::optional<std::uint32_t> sum = TryHashFile(file.c_str());
    std::error_code error;
    const auto size = std::filesystem::file_size(file, error);
    if (!sum || error) {
        std::cerr << "vorn-tool: cannot read " << file << "\n";
        return 1;
    }
    std::cout << name << "[" << note << "][" << size << "][" << Hex(*sum) << "][" << folder << "]\r\n";
    return 0;
}

int CreateKey(const std::string& key) {
    platform::RegKey handle;
    const long result = platform::RegCreateKeyEx(platform::HKEY_LOCAL_MACHINE, key, platform::KEY_ALL_ACCESS, &handle);
    if (result == platform::ERROR_SUCCESS) return 0;
    std::cerr << "vorn-tool: cannot create HKEY_LOCAL_MACHINE\\" << key << " (error " << result << ")\n";
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 3 && args[0] == "scramble") return Scramble(args[1], args[2]);
    if (args.size() == 3 && args[0] == "unscramble") return Unscramble(args[1], args[2]);
    if (args.size() >= 2 && args[0] == "checksum") return Checksums({args.begin() + 1, args.end()});
    if ((args.size() == 4 || args.size() == 5) && args[0] == "checkline")
        return CheckLine(args[1], args[2], args[3], args.size() == 5 ? args[4] : "");
    if (args.size() == 2 && args[0] == "regkey") return CreateKey(args[1]);
    std::cerr << kUsage;
    return 2;
}
