/*
 * Holds the installed resource table as a span plus a generation counter in one function-local
 * static. FindResource scans that span, SetResourceTable swaps in a new one, and
 * ResourceTableGeneration reports the counter.
 */
#include "platform/Resource.h"

namespace platform {
namespace {
struct InstalledTable {
    std::span<const ResourceEntry> entries;
    std::uint64_t generation = 0;
};

InstalledTable& Installed() {
    static InstalledTable table;
    return table;
}
}  // namespace

std::span<const unsigned char> FindResource(std::string_view type, unsigned id) {
    for (const ResourceEntry& entry : Installed().entries) {
        // The scan is linear and the first matching entry wins, so a later duplicate (type, id) is
        // never returned.
        if (entry.id == id && type == entry.type) return {entry.data, entry.size};
    }
    return {};
}

std::span<const ResourceEntry> SetResourceTable(std::span<const ResourceEntry> table) {
    InstalledTable& installed = Installed();
    std::span<const ResourceEntry> previous = installed.entries;
    installed.entries = table;
    // The counter is incremented even when the same table is installed again, so cached results
    // made under it are treated as stale.
    ++installed.generation;
    return previous;
}

std::uint64_t ResourceTableGeneration() { return Installed().generation; }

}  // namespace platform
