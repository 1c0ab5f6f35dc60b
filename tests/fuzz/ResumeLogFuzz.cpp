// The mirror engine's resume log (target name plus ".dat"), as a resumed download reads it. The
// first eight bytes of the input are the file's size, the rest the log. A log that is accepted is
// then kept up to date as the ranges run: the rewrites must touch only each record's own fields,
// so the log still reads back with the same ranges and texts.
#include <cstring>
#include <memory>
#include <vector>

#include "download/ResumeLog.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

constexpr int kMaxRanges = 5;

using Records = std::vector<std::unique_ptr<NnConnRecord>>;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < sizeof(std::uint64_t)) return 0;
    std::uint64_t fileSize = 0;
    std::memcpy(&fileSize, data, sizeof fileSize);
    fuzz::ScopedWorkFolder work;
    const std::string target = (work.path() / "pack.7z").string();
    testsupport::WriteFile(ResumeLogPath(target), std::string(fuzz::AsText(data + 8, size - 8)));
    Records loaded;
    if (!loadlog(target, loaded, kMaxRanges, fileSize)) return 0;
    fuzz::Check(!loaded.empty() && loaded.size() <= kMaxRanges, "record count outside the limit");
    for (auto& c : loaded) {
        c->done = c->length;
        NnRewriteLogRecord(c.get());
    }
    Records again;
    fuzz::Check(loadlog(target, again, kMaxRanges, fileSize), "the log no longer reads after its rewrites");
    fuzz::Check(again.size() == loaded.size(), "the rewrites changed the record count");
    for (std::size_t i = 0; i < loaded.size(); ++i) {
        const NnConnRecord& a = *loaded[i];
        const NnConnRecord& b = *again[i];
        fuzz::Check(a.start == b.start && a.length == b.length && a.host == b.host && a.path == b.path &&
                        a.ftpUser == b.ftpUser && a.port == b.port && a.protocol == b.protocol,
                    "a rewrite changed another field of the log");
        fuzz::Check(b.done == b.length && b.state == 0, "a rewrite was not recorded in its own record");
    }
    return 0;
}
