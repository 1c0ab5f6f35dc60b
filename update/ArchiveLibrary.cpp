/*
 * Loads the system's libarchive once, on the first call of Archive(), and fills an ArchiveLibrary
 * table with the addresses of the read and entry functions it lists. If the library or any one of
 * the names cannot be found, the reason goes to stderr and the whole table is left empty, so
 * callers see null entries rather than a partial set. The loaded module lives as long as the
 * static object, which keeps the found addresses usable.
 */
#include "update/ArchiveLibrary.h"

#include <cstdio>

#include "platform/Module.h"

namespace {

constexpr const char* kArchiveFile = "libarchive.so.13";  // the name the system's loader knows (ABI 13)

class LoadedArchive {
public:
    // The library is opened before any lookup. The decltype of each declared function gives Find
    // the exact pointer type to return.
    LoadedArchive() : library_(platform::LoadSystemLibrary(kArchiveFile)) {
        platform::SymbolFinder symbols(library_);
        table_ = {symbols.Find<decltype(&archive_read_new)>("archive_read_new"),
                  symbols.Find<decltype(&archive_read_free)>("archive_read_free"),
                  symbols.Find<decltype(&archive_read_support_format_7zip)>("archive_read_support_format_7zip"),
                  symbols.Find<decltype(&archive_read_support_format_zip)>("archive_read_support_format_zip"),
                  symbols.Find<decltype(&archive_read_support_format_rar)>("archive_read_support_format_rar"),
                  symbols.Find<decltype(&archive_read_support_format_rar5)>("archive_read_support_format_rar5"),
                  symbols.Find<decltype(&archive_read_support_format_cab)>("archive_read_support_format_cab"),
                  symbols.Find<decltype(&archive_read_set_options)>("archive_read_set_options"),
                  symbols.Find<decltype(&archive_read_open_filename)>("archive_read_open_filename"),
                  symbols.Find<decltype(&archive_read_next_header)>("archive_read_next_header"),
                  symbols.Find<decltype(&archive_read_data_block)>("archive_read_data_block"),
                  symbols.Find<decltype(&archive_read_close)>("archive_read_close"),
                  symbols.Find<decltype(&archive_entry_pathname)>("archive_entry_pathname"),
                  symbols.Find<decltype(&archive_entry_hardlink)>("archive_entry_hardlink"),
                  symbols.Find<decltype(&archive_entry_filetype)>("archive_entry_filetype"),
                  symbols.Find<decltype(&archive_entry_perm)>("archive_entry_perm"),
                  symbols.Find<decltype(&archive_entry_size_is_set)>("archive_entry_size_is_set"),
                  symbols.Find<decltype(&archive_entry_size)>("archive_entry_size"),
                  symbols.Find<decltype(&archive_entry_mtime_is_set)>("archive_entry_mtime_is_set"),
                  symbols.Find<decltype(&archive_entry_mtime)>("archive_entry_mtime"),
                  symbols.Find<decltype(&archive_entry_is_encrypted)>("archive_entry_is_encrypted")};
        if (symbols.FoundAll()) return;
        std::fprintf(stderr, "libarchive cannot be used: %s\n", platform::LastLoadError().c_str());
        // A partly found set is thrown away, and every entry becomes null.
        table_ = {};
    }

    const ArchiveLibrary& Table() const { return table_; }

private:
    platform::Module library_;
    ArchiveLibrary table_{};
};

}  // namespace

const ArchiveLibrary& Archive() {
    // The object is built on the first call and kept until program exit; the language runs the
    // construction only once, even when several threads make that first call together.
    static const LoadedArchive loaded;
    return loaded.Table();
}
