#include "update/Yw7zEctractCallback.h"

#include <cwchar>
#include <filesystem>
#include <system_error>

#include "platform/Path.h"

namespace fs = std::filesystem;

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

bool COutFileStream::CreateBeside(const std::string& target, std::string* tempPath) {
    m_failed = false;
    return m_file.CreateBeside(target, tempPath);
}

bool COutFileStream::OpenExisting(const std::string& path) {
    m_failed = false;
    return m_file.OpenExisting(path);
}

bool COutFileStream::Write(const void* data, size_t size, long long offset) {
    if (!m_file.IsOpen() || m_failed) return false;
    if (offset < 0 || !m_file.WriteAt(data, size, static_cast<std::uint64_t>(offset))) m_failed = true;
    return !m_failed;
}

bool COutFileStream::SetModeAndTime(unsigned mode, const std::time_t* mtime) {
    if (!m_failed && !m_file.SetModeAndTime(mode, mtime)) m_failed = true;
    return !m_failed;
}

bool COutFileStream::Close() {
    bool closed = m_file.Close();
    return closed && !m_failed;
}

PendingFile& PendingFile::operator=(PendingFile&& other) noexcept {
    if (this != &other) {
        Drop();
        m_path = std::exchange(other.m_path, {});
    }
    return *this;
}

bool PendingFile::Place(const std::string& target) {
    if (m_path.empty()) return true;
    std::error_code ec, probe;
    fs::rename(m_path, target, ec);
    // An empty folder standing at target gives way (rename does not replace a folder by a file).
    if (ec && fs::symlink_status(target, probe).type() == fs::file_type::directory && fs::remove(target, ec))
        fs::rename(m_path, target, ec);
    if (ec) return false;
    m_path.clear();
    return true;
}

void PendingFile::Drop() {
    if (m_path.empty()) return;
    std::error_code ec;
    fs::remove(m_path, ec);
    m_path.clear();
}

void CYw7zEctractCallback::Init(struct archive* arc, const std::string& outputDir, const platform::StopFlag* stop) {
    m_numErrors = 0;
    m_archive = arc;
    m_stop = stop;
    m_outputDir = outputDir;
    m_preparedFolders.clear();
    if (m_outputDir.empty() || (m_outputDir.back() != '/' && m_outputDir.back() != '\\')) m_outputDir += '/';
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
    if (m_item.isDir) {
        if (!platform::HasNoLinkBelow(m_outputDir, m_item.itemPath)) return kSzRefused;
        return PrepareFolderItem() ? kSzOk : kSzFail;
    }
    const size_t slash = m_item.itemPath.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : m_item.itemPath.substr(0, slash);
    const std::string name = m_item.itemPath.substr(slash + 1);
    if (!PrepareItemFolder(folder) || !platform::HasNoLinkBelow(m_outputDir + folder, name)) return kSzRefused;
    return kSzOk;
}

// The folder (below the output folder) a file item goes in, once per extraction: refused when a
// link stands on its way, else made where missing and cleared of the temporaries an ended process
// left there, before any of this extraction's are made beside them. Nothing an extraction writes is
// a link, so what was looked at once holds for the folder's later items.
bool CYw7zEctractCallback::PrepareItemFolder(const std::string& folder) {
    if (m_preparedFolders.contains(folder)) return true;
    if (!folder.empty() && !platform::HasNoLinkBelow(m_outputDir, folder)) return false;
    std::error_code ec;
    fs::create_directories(m_outputDir + folder, ec);
    platform::RemoveStaleTempFiles(m_outputDir + folder);
    m_preparedFolders.insert(folder);
    return true;
}

bool CYw7zEctractCallback::PrepareFolderItem() {
    std::error_code ec;
    fs::create_directories(m_item.diskPath, ec);
    return fs::is_directory(m_item.diskPath, ec);
}

SzResult CYw7zEctractCallback::PrepareFileItem(COutFileStream** outStream) {
    auto stream = std::make_unique<COutFileStream>();
    std::string tempPath;
    if (!stream->CreateBeside(m_item.diskPath, &tempPath)) return kSzAbort;
    m_item.file = PendingFile(std::move(tempPath));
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
    return m_item.isDir || !m_item.file.path().empty() ? kSzOk : PrepareFileItem(&unused);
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
    bool placed = whole && m_item.file.Place(m_item.diskPath);
    m_item.file.Drop();
    if (!placed) return kSzFail;
    if (attributes && m_callback) OnFileExtracted(WideOf(m_item.diskPath).c_str());
    return kSzOk;
}

// Of an archive's mode bits only read and execute rights and the owner's write right are kept: a
// downloaded file must not become set-user-ID or set-group-ID, a folder sticky, nor either writable
// by other users. The owner always reads and writes, so that a later patch can replace what this
// one wrote. They go on the open file where there is one, else on the file's temporary (its data
// written on other threads) or the folder.
bool CYw7zEctractCallback::ApplyAttributes() {
    constexpr unsigned kKeptModeBits = 0755;
    const unsigned mode = (m_item.attrib & kKeptModeBits) | (m_item.isDir ? 0700u : 0600u);
    const std::time_t* mtime = m_item.mtimeDefined ? &m_item.mtime : nullptr;
    if (m_outStream) return m_outStream->SetModeAndTime(mode, mtime);
    const std::string& path = m_item.file.path().empty() ? m_item.diskPath : m_item.file.path();
    return platform::SetFileModeAndTime(path, mode, mtime);
}

int CYw7zEctractCallback::OnFileExtracted(const wchar_t* fullPath) {
    if (!fullPath || !m_callback) return 1;
    m_callback->OnFileExtracted(fullPath);
    return 0;
}
