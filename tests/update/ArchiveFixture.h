#pragma once
// What the archive glue's tests share: a temporary folder with src/ to pack from and out/ to unpack
// into, archives made there by the real tools, and a sink that records the glue's calls.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "tests/support/TempDir.h"
#include "update/SevenZip.h"

namespace archivetest {

// size bytes from seed: lower-case letters when text, any byte values otherwise.
inline std::string RandomBytes(size_t size, unsigned seed, bool text) {
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(text ? 'a' + random() % 26 : random() & 0xFF);
    return bytes;
}

inline void Shell(const std::string& command) {
    ASSERT_EQ(std::system((command + " >/dev/null 2>&1").c_str()), 0) << command;
}

struct RecordingSink : ISevenZipCallback {
    std::vector<UInt64> totals;
    std::vector<UInt64> completed;
    std::vector<std::wstring> files;
    bool nullCompleted = false;
    void SetTotal(UInt64 total) override { totals.push_back(total); }
    void SetCompleted(const UInt64* value) override {
        if (!value) nullCompleted = true;
        else completed.push_back(*value);
    }
    void OnFileExtracted(const wchar_t* path) override { files.emplace_back(path ? path : L"(null)"); }
    bool Told(const std::filesystem::path& file) const {
        return std::find(files.begin(), files.end(), file.wstring()) != files.end();
    }
};

class ArchiveTest : public ::testing::Test {
protected:
    // An archive of members (relative to src) made by command, e.g. "7z a -bd" or "zip -r -q".
    std::string Make(const std::string& command, const std::string& name, const std::string& members) {
        std::string archive = (tmp / name).string();
        Shell("cd " + src.string() + " && " + command + " " + archive + " " + members);
        return archive;
    }
    int Extract(const std::string& archive, ISevenZipCallback* sink = nullptr) {
        return SevenZipExtract(out.string().c_str(), archive.c_str(), sink);
    }
    testsupport::TempDir tmp;
    std::filesystem::path src = tmp / "src";
    std::filesystem::path out = tmp / "out";
};

}  // namespace archivetest
