#include "update/Yw7zEctractCallback.h"

#include <cwchar>

#include "platform/Path.h"

namespace {

// Windows-made archives may separate folders with backslashes; names are UTF-8 here, so a
// backslash byte is always a separator.
std::string ItemPathOf(struct archive_entry* entry) {
    const char* name = Archive().entryPathname(entry);
    std::string path = (name && *name) ? name : "[Content]";
    for (char& c : path)
        if (c == '\\') c = '/';
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    while (path.starts_with("./") && path.size() > 2) path.erase(0, 2);  // some tools write "./name"
    return path;
}

// The folder part of an item's path ("" for an item at the top).
std::string FolderPart(const std::string& itemPath) {
    const size_t slash = itemPath.rfind('/');
    return slash == std::string::npos ? std::string() : itemPath.substr(0, slash);
}

bool IsLink(struct archive_entry* entry) {
    return Archive().entryFiletype(entry) == AE_IFLNK || Archive().entryHardlink(entry) != nullptr;
}

std::wstring WideOf(const std::string& utf8) {
    std::mbstate_t state{};
    const char* src = utf8.c_str();
    std::wstring wide(utf8.size() + 1, L'\0');
    size_t n = std::mbsrtowcs(wide.data(), &src, wide.size(), &state);
    if (n == static_cast<size_t>(-1)) return std::wstring(utf8.begin(), utf8.end());
    wide.resize(n);
    return wide;
}

}  // namespace

bool COutFileStream::Share(const platform::NewFile& file) {
    m_failed = false;
    return file.ShareWith(m_file);
}

bool COutFileStream::Write(const void* data, size_t size, long long offset) {
    if (!m_file.IsOpen() || m_failed) return false;
    if (offset < 0 || !m_file.WriteAt(data, size, static_cast<std::uint64_t>(offset))) m_failed = true;
    return !m_failed;
}

bool COutFileStream::Close() {
    bool closed = m_file.Close();
    return closed && !m_failed;
}

bool CYw7zEctractCallback::Init(struct archive* arc, const ExtractOptions& options) {
    m_numErrors = 0;
    m_archive = arc;
    m_stop = options.stop;
    m_outputDir = options.outputDir;
    if (m_outputDir.empty() || (m_outputDir.back() != '/' && m_outputDir.back() != '\\')) m_outputDir += '/';
    return options.outputFolder ? m_writer.Open(options.outputFolder) : m_writer.Open(m_outputDir);
}

SzResult CYw7zEctractCallback::SetTotal(UInt64 total) {
    m_total = total;
    if (m_callback) m_callback->SetTotal(total);
    return kSzOk;
}

SzResult CYw7zEctractCallback::SetCompleted(const UInt64* completed) {
    if (m_callback && completed) m_callback->SetCompleted(completed);
    return Stopped() ? kSzStopped : kSzOk;
}

SzResult CYw7zEctractCallback::GetStream(struct archive_entry* entry, COutFileStream** outStream, AskMode askMode) {
    *outStream = nullptr;
    SzResult hr = ReadItem(entry, askMode);
    if (hr != kSzOk || askMode != AskMode::kExtract || m_item.isDir) return hr;
    return PrepareFileItem(outStream);
}

SzResult CYw7zEctractCallback::ReadItem(struct archive_entry* entry, AskMode askMode) {
    m_outStream.reset();
    m_item.file.Drop();
    m_item.itemPath = ItemPathOf(entry);
    if (askMode != AskMode::kExtract) return kSzOk;

    m_item.attribDefined = Archive().entryFiletype(entry) != 0;
    m_item.attrib = Archive().entryPerm(entry);
    m_item.isDir = Archive().entryFiletype(entry) == AE_IFDIR;
    m_item.mtimeDefined = Archive().entryMtimeIsSet(entry) != 0;
    m_item.mtime = m_item.mtimeDefined ? Archive().entryMtime(entry) : 0;

    if (IsLink(entry) || !platform::IsSafeRelativePath(m_item.itemPath)) return kSzRefused;
    m_item.diskPath = m_outputDir + m_item.itemPath;
    if (m_item.isDir) return PrepareFolderItem() ? kSzOk : kSzRefused;
    // The item's folder is reached (and made) now, so that a link on its way refuses the item before
    // the work goes on; its file is made in the folder reached then.
    platform::FolderRef folder = m_writer.Reach(FolderPart(m_item.itemPath));
    if (!folder) return kSzRefused;
    const auto standing = folder->WhatStands(platform::FileNamePart(m_item.itemPath));
    m_item.nameTaken = standing != platform::HeldFolder::Standing::kNothing;
    return standing == platform::HeldFolder::Standing::kLink ? kSzRefused : kSzOk;
}

bool CYw7zEctractCallback::PrepareFolderItem() { return m_writer.Reach(m_item.itemPath) != nullptr; }

bool CYw7zEctractCallback::CreateItemFile(const std::string& itemPath, bool nameTaken, platform::NewFile& file) {
    return m_writer.Create(m_writer.Reach(FolderPart(itemPath)), file, 0644, nameTaken);
}

SzResult CYw7zEctractCallback::PrepareFileItem(COutFileStream** outStream) {
    auto stream = std::make_unique<COutFileStream>();
    if (!CreateItemFile(m_item.itemPath, m_item.nameTaken, m_item.file) || !stream->Share(m_item.file)) return kSzAbort;
    m_outStream = std::move(stream);
    *outStream = m_outStream.get();
    return kSzOk;
}

SzResult CYw7zEctractCallback::TakeItem(struct archive_entry* entry, ExtractItem& item) {
    SzResult hr = ReadItem(entry, AskMode::kExtract);
    item = std::move(m_item);
    return hr;
}

SzResult CYw7zEctractCallback::ResumeItem(ExtractItem item) {
    m_outStream.reset();
    m_item = std::move(item);
    m_extractMode = true;
    COutFileStream* unused = nullptr;
    return m_item.isDir || m_item.file.IsOpen() ? kSzOk : PrepareFileItem(&unused);
}

SzResult CYw7zEctractCallback::PrepareOperation(AskMode askMode) {
    m_extractMode = askMode == AskMode::kExtract;
    return kSzOk;
}

// A file's mode and time are set before it takes its place, so that it is old or whole new in
// those too.
SzResult CYw7zEctractCallback::SetOperationResult(OpResult opResult) {
    if (opResult != OpResult::kOk) ++m_numErrors;
    const bool attributes = m_extractMode && m_item.attribDefined;
    bool whole = opResult == OpResult::kOk && (!attributes || ApplyAttributes());
    whole = (!m_outStream || m_outStream->Close()) && whole;
    m_outStream.reset();
    bool placed = m_item.isDir || !whole ? whole : PlaceItemFile();
    m_item.file.Drop();
    if (!placed) return kSzFail;
    if (attributes && m_callback) OnFileExtracted(WideOf(m_item.diskPath).c_str());
    return kSzOk;
}

// An empty folder standing at the item's name gives way.
bool CYw7zEctractCallback::PlaceItemFile() {
    using platform::NewFile;
    return m_writer.Place(m_item.file, platform::FileNamePart(m_item.itemPath),
                          NewFile::Existing::kReplaceFileOrEmptyFolder, m_item.nameTaken);
}

// Of an archive's mode bits only read and execute rights and the owner's write right are kept: a
// downloaded file must not become set-user-ID or set-group-ID, a folder sticky, nor either writable
// by other users. The owner always reads and writes, so that a later patch can replace what this
// one wrote. They go on the item's new file, or on the folder held.
bool CYw7zEctractCallback::ApplyAttributes() {
    constexpr unsigned kKeptModeBits = 0755;
    const unsigned mode = (m_item.attrib & kKeptModeBits) | (m_item.isDir ? 0700u : 0600u);
    const std::time_t* mtime = m_item.mtimeDefined ? &m_item.mtime : nullptr;
    if (!m_item.isDir) return m_item.file.SetModeAndTime(mode, mtime);
    platform::FolderRef folder = m_writer.Reach(m_item.itemPath);
    return folder && folder->SetModeAndTime(mode, mtime);
}

int CYw7zEctractCallback::OnFileExtracted(const wchar_t* fullPath) {
    if (!fullPath || !m_callback) return 1;
    m_callback->OnFileExtracted(fullPath);
    return 0;
}
