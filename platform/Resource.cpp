#include "platform/Resource.h"


namespace platform {
namespace {
std::span<const ResourceEntry>& Table() {
    static std::span<const ResourceEntry> table;
    return table;
}
}  // namespace

std::span<const unsigned char> FindResource(std::string_view type, unsigned id) {
    for (const ResourceEntry& entry : Table()) {
        if (entry.id == id && type == entry.type) return {entry.data, entry.size};
    }
    return {};
}

std::span<const ResourceEntry> SetResourceTable(std::span<const ResourceEntry> table) {
    std::span<const ResourceEntry> previous = Table();
    Table() = table;
    return previous;
}

}  // namespace platform
