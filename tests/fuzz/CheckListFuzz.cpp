// checkdownloadlist.dat from the resource server, read line by line as the resource task does:
// a record's name becomes a path under the game folder and must stay inside it.
#include <string_view>

#include "platform/Path.h"
#include "update/CheckList.h"
#include "tests/fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view rest = fuzz::AsText(data, size);
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        CheckListRecord record;
        if (!ParseCheckListLine(line, &record)) continue;
        fuzz::Check(platform::IsSafeRelativePath(record.name), "an unsafe name was accepted", record.name);
        fuzz::Check(line.substr(0, record.name.size()) == record.name && line[record.name.size()] == '[',
                    "the name is not the text before the first bracket", record.name);
        fuzz::Check(record.size >= 0 && record.folder >= 0, "a negative size or folder");
    }
    return 0;
}
