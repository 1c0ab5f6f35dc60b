/*
 * Implements the shared fuzz helpers: the work folder makes its temporary folder current on
 * construction and restores the earlier one on destruction, SplitParts cuts an input into exactly
 * count parts, ListTree walks a tree without throwing, and Fail prints the broken invariant and
 * aborts.
 */
#include "tests/fuzz/FuzzSupport.h"

#include <cstdio>
#include <cstdlib>

namespace fuzz {

// The old current folder is taken in the initializer, before the body switches into the new
// folder.
ScopedWorkFolder::ScopedWorkFolder() : previous_(std::filesystem::current_path()) {
    std::filesystem::current_path(folder_.path());
}

ScopedWorkFolder::~ScopedWorkFolder() {
    std::error_code ec;
    // The error_code overload keeps the destructor from throwing if the earlier folder is gone.
    std::filesystem::current_path(previous_, ec);
}

std::vector<std::string> SplitParts(std::string_view input, std::size_t count) {
    std::vector<std::string> parts;
    while (parts.size() + 1 < count) {
        const std::size_t at = input.find(kPartSeparator);
        if (at == std::string_view::npos) break;
        parts.emplace_back(input.substr(0, at));
        input.remove_prefix(at + kPartSeparator.size());
    }
    parts.emplace_back(input);
    // Pads with empty parts: with count 2 and no separator, "abc" gives {"abc", ""}.
    parts.resize(count);
    return parts;
}

std::vector<std::filesystem::path> ListTree(const std::filesystem::path& root) {
    std::vector<std::filesystem::path> entries;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        // Paths are made relative to root, so callers can test each entry's first component.
        entries.push_back(std::filesystem::relative(it->path(), root, ec));
    }
    return entries;
}

void Fail(const char* what, std::string_view detail) {
    std::fprintf(stderr, "fuzz target invariant broken: %s", what);
    if (!detail.empty()) std::fprintf(stderr, " [%.*s]", static_cast<int>(detail.size()), detail.data());
    std::fprintf(stderr, "\n");
    std::abort();
}

}  // namespace fuzz
