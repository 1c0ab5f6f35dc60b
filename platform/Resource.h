#pragma once
// Resources of the program, looked up by type ("PNG", "GIF", "DAT", "BITMAP", "DIALOG") and numeric id,
// as FindResource/LoadResource/SizeofResource find them in the program's own module.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace platform {

struct ResourceEntry {
    const char* type;
    unsigned id;
    const unsigned char* data;
    std::size_t size;
};

// The bytes of resource (type, id), empty when the program has no such resource.
std::span<const unsigned char> FindResource(std::string_view type, unsigned id);

// The table FindResource searches. The built-in table (library vorn_res) installs itself
// before main; tests may install their own and restore the previous one afterwards.
std::span<const ResourceEntry> SetResourceTable(std::span<const ResourceEntry> table);

// Which installed table FindResource searches: changes with every SetResourceTable, so that what was
// made from a resource's bytes (a decoded picture) is only reused while the same table is installed.
std::uint64_t ResourceTableGeneration();

}  // namespace platform
