#pragma once
// Shared pieces of the fuzz targets: a private folder per run, whole-file helpers and the check that
// stops a run with a readable message when a target's own invariant fails.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/TempDir.h"

namespace fuzz {

// A fresh temporary folder that is also the current folder while the object lives; both are
// restored and everything in the folder is removed at the end of the run.
class ScopedWorkFolder {
public:
    ScopedWorkFolder();
    ~ScopedWorkFolder();
    ScopedWorkFolder(const ScopedWorkFolder&) = delete;
    ScopedWorkFolder& operator=(const ScopedWorkFolder&) = delete;

    const std::filesystem::path& path() const { return folder_.path(); }
    std::string str() const { return folder_.str(); }

private:
    testsupport::TempDir folder_;
    std::filesystem::path previous_;
};

inline std::string_view AsText(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// The parts of an input separated by kPartSeparator, at most count of them (the last part keeps
// any further separators). Seeds are written in the same form.
inline constexpr std::string_view kPartSeparator = "\n=====\n";
std::vector<std::string> SplitParts(std::string_view input, std::size_t count);

// Every entry under root, relative to it, links included (never followed).
std::vector<std::filesystem::path> ListTree(const std::filesystem::path& root);

// Reports a broken invariant of the target and aborts, so that the fuzzer keeps the input.
[[noreturn]] void Fail(const char* what, std::string_view detail = {});
inline void Check(bool condition, const char* what, std::string_view detail = {}) {
    if (!condition) Fail(what, detail);
}

}  // namespace fuzz
