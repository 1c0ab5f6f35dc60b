/*
 * Turns the resource server's version.dat and checkdownloadlist.dat into records and download
 * lists. FetchServerVersion asks each mirror in turn for version.dat and keeps its text in
 * m_strVersion. PrepareCheckList builds the check list's address from that text, and
 * DownloadCheckList fetches the file into AutoPatch/update/my/0/. ParseCheckList then reads it
 * line by line into m_records and deletes it, and ClassifyCheckList sorts the records into the
 * mirel, incremental and full lists with their sizes in megabytes.
 */
#include "update/CheckList.h"

#include <cctype>
#include <cstdio>
#include <fstream>
#include <limits>
#include <optional>

#include "download/CurlDownloader.h"
#include "platform/Path.h"
#include "report/DownInfo.h"
#include "update/ResDownloadTask.h"

namespace {

constexpr std::size_t kMaxNumberField = 255;
constexpr std::size_t kMaxVersionText = 511;
constexpr int kCheckListDownloadId = 10;
constexpr const char* kCheckListName = "checkdownloadlist.dat";

// The text between the first '[' and the first ']' after it; *rest continues after that ']'.
// A missing bracket gives the empty text and leaves nothing.
std::string_view NextField(std::string_view* rest) {
    // With no '[' close is npos too, so both missing brackets take the same branch. Example:
    // "[a][12]" gives "a" and leaves "[12]"; "x]" gives empty and leaves nothing.
    const std::size_t open = rest->find('[');
    const std::size_t close = open == std::string_view::npos ? open : rest->find(']', open + 1);
    if (close == std::string_view::npos) {
        *rest = {};
        return {};
    }
    std::string_view field = rest->substr(open + 1, close - open - 1);
    rest->remove_prefix(close + 1);
    return field;
}

// The leading digits of field in base (10 or 16); none read as 0. Empty when the value exceeds max
// or the field is too long.
std::optional<std::uint64_t> LeadingNumber(std::string_view field, unsigned base, std::uint64_t max) {
    if (field.size() > kMaxNumberField) return std::nullopt;
    std::uint64_t value = 0;
    // Reading stops at the first non-digit, so "12kb" in base 10 gives 12 and "1fz" in base 16
    // gives 31; letters count as digits only in base 16.
    for (char c : field) {
        const unsigned char u = static_cast<unsigned char>(c);
        unsigned digit;
        if (std::isdigit(u)) digit = u - '0';
        else if (base == 16 && std::isxdigit(u)) digit = static_cast<unsigned>(std::tolower(u) - 'a' + 10);
        else break;
        // Checked before multiplying, so value*base+digit never passes max. With max the int
        // limit, after 214748364 the digit 8 fails because (2147483647-8)/10 is 214748363, so
        // "2147483648" gives nothing.
        if (value > (max - digit) / base) return std::nullopt;
        value = value * base + digit;
    }
    return value;
}

// The version text of a version.dat body: every CR LF pair removed.
std::string VersionText(const std::string& body) {
    std::string text;
    for (std::size_t i = 0; i < body.size(); ++i) {
        // Only a CR directly followed by LF is dropped: "12\r\n" gives "12", while a lone CR or LF
        // stays in the text.
        if (body[i] == '\r' && i + 1 < body.size() && body[i + 1] == '\n') {
            ++i;
            continue;
        }
        text += body[i];
    }
    return text;
}

// The whole run of leading digits: a run cut to a field's length would read as another number.
int LeadingVersionNumber(const std::string& text) {
    // "1203b" gives the run "1203" and 1203; text starting with a non-digit gives an empty run,
    // read as 0, and so does a run above int's maximum.
    const std::string_view digits = std::string_view(text).substr(0, text.find_first_not_of("0123456789"));
    auto value = LeadingNumber(digits, 10, static_cast<std::uint64_t>(std::numeric_limits<int>::max()));
    return value ? static_cast<int>(*value) : 0;
}

}  // namespace

bool ParseServerVersion(const std::string& body, std::string* text, int* number) {
    std::string version = VersionText(body);
    // The text becomes part of an address and of the check list's download line: one plain name.
    if (version.size() > kMaxVersionText || !platform::IsPlainFileName(version)) return false;
    *number = LeadingVersionNumber(version);
    *text = std::move(version);
    return true;
}

bool ParseCheckListLine(std::string_view line, CheckListRecord* record) {
    if (line.empty() || line.size() > kCheckListMaxLine) return false;
    // A line starting with '[' has no name and is refused. Example:
    // "data_1.tpd[x][1048576][ab12][7]" gives name data_1.tpd, note x, size 1048576, checksum
    // 0xab12 and folder 7.
    const std::size_t open = line.find('[');
    if (open == std::string_view::npos || open == 0) return false;
    CheckListRecord parsed;
    parsed.name = std::string(line.substr(0, open));
    // The name becomes a path under the game folder.
    if (!platform::IsSafeRelativePath(parsed.name)) return false;
    std::string_view rest = line.substr(open);
    parsed.note = std::string(NextField(&rest));
    auto size = LeadingNumber(NextField(&rest), 10, std::numeric_limits<std::uint64_t>::max());
    auto checksum = LeadingNumber(NextField(&rest), 16, std::numeric_limits<std::uint32_t>::max());
    auto folder = LeadingNumber(NextField(&rest), 10, static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()));
    // Nothing is written to *record until every number has parsed, so a refused line leaves it as
    // it was.
    if (!size || !checksum || !folder) return false;
    parsed.size = static_cast<double>(*size);
    parsed.checksum = static_cast<std::uint32_t>(*checksum);
    parsed.folder = static_cast<std::int32_t>(*folder);
    *record = std::move(parsed);
    return true;
}

namespace JxResDownloadTask {

// Tries the first mirror, then the second only when the first gave no body; a null mirror is
// skipped. The result is the leading version number, or -1 when no mirror sent a body or the body
// is refused.
int CResDownloadTask::FetchServerVersion() {
    std::string body;
    for (const char* base : {GetUrl1(), GetUrl2()}) {
        if (!base) continue;
        const std::string url = std::string(base) + "version.dat";
        body.clear();
        if (CurlGetToString(SharedCurlHandle::Instance(), url.c_str(), &body) == 1 && !body.empty()) break;
        body.clear();
    }
    if (body.empty()) return -1;
    std::string text;
    int number = 0;
    if (!ParseServerVersion(body, &text, &number)) return -1;
    {
        std::lock_guard<std::recursive_mutex> hold(m_progressLock);
        m_strVersion = text;
    }
    return number;
}

bool CResDownloadTask::PrepareCheckList() {
    const char* root = GetRootDir();
    if (!root) return false;
    if (m_strVersion.empty() && FetchServerVersion() < 0) {
        ReportFailure(kResDownloadFailed, kErrVersion);
        return false;
    }
    const std::string folder = std::string(root) + "AutoPatch/update/my/0/";
    // Three or more records mean a check list was already read, so it is not downloaded again.
    if (m_records.size() >= 3) return true;
    for (const char* base : {GetUrl1(), GetUrl2()}) {
        if (m_bStop) return false;
        // The line is <mirror><version>/checkdownloadlist.dat ended by CR LF; with a null mirror
        // it is built but never used.
        const std::string line = std::string(base ? base : "") + m_strVersion + "/" + kCheckListName + "\r\n";
        if (base && DownloadCheckList(line, folder)) return true;
    }
    if (!m_bStop) ReportFailure(kResDownloadFailed, kErrCheckList);
    return false;
}

bool CResDownloadTask::DownloadCheckList(const std::string& urlLine, const std::string& folder) {
    m_mirelList.clear();
    m_fullList.clear();
    m_incList.clear();
    if (m_bStop || NN_nn(urlLine.c_str(), folder.c_str(), this, 0, kCheckListDownloadId) != kNnComplete) return false;
    if (!ParseCheckList(folder, &m_records)) return false;
    // Fewer than three records count as a failed download, so PrepareCheckList goes on to the
    // other mirror.
    if (m_records.size() < 3) return false;
    ClassifyCheckList();
    return true;
}

void CResDownloadTask::ClassifyCheckList() {
    std::lock_guard<std::recursive_mutex> hold(m_progressLock);
    for (const CheckListRecord& record : m_records) {
        // Example: data_1.tpd in folder 7 with size 1048576 gives "7/data_1.tpd" and 1.0 MB in the
        // incremental list.
        const std::string downloadName = std::to_string(record.folder) + "/" + record.name;
        const double megabytes = record.size / 1048576.0;
        if (record.name == "mirel.7z") {
            m_dMirelMB = megabytes;
            m_mirelList.push_back(downloadName);
        } else if (record.name == "data_1.tpd" || record.name == "vx_1.tpd") {
            m_dOtherMB += megabytes;
            m_incList.push_back(downloadName);
        } else {
            m_dOtherMB += megabytes;
            m_fullList.push_back(downloadName);
        }
    }
    if (m_incList.empty()) m_bIncDone = true;
    m_dTotalMB = m_dOtherMB + m_dMirelMB;
}

// Lines that give no record are skipped without failing the read. The file is deleted once read,
// and the result is true whenever it opened, even with no records; the caller checks the count.
bool CResDownloadTask::ParseCheckList(const std::string& folder, std::vector<CheckListRecord>* records) {
    const std::string path = platform::NativePath(folder + kCheckListName);
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        CheckListRecord record;
        if (ParseCheckListLine(line, &record)) records->push_back(std::move(record));
    }
    in.close();
    platform::DeleteFile(path);
    return true;
}

// The first record with that name wins; the pointer stays valid only until m_records grows.
const CheckListRecord* CResDownloadTask::FindCheckListRecord(const std::string& name) const {
    for (const CheckListRecord& record : m_records)
        if (record.name == name) return &record;
    return nullptr;
}

std::uint32_t CResDownloadTask::GetCheckListChecksum(const std::string& name) const {
    const CheckListRecord* record = FindCheckListRecord(name);
    return record ? record->checksum : 0;
}

double CResDownloadTask::GetCheckListSize(const std::string& name) const {
    const CheckListRecord* record = FindCheckListRecord(name);
    return record ? record->size : 0.0;
}

}  // namespace JxResDownloadTask
