/*
 * Keeps the launcher's statistics records in one process-wide reporter and hands them to the
 * OstrelData library as JSON lines. Callers add records, and UpdateRecord changes fields of the
 * chosen ones. LoadPlayKey reads the key, report type and sender from the game folder.
 * WriteToLocalFile then passes one {"MyPlay":..} line per record to the library's
 * WriteDataToLocalFile. Every member shares the mutex from ReporterLock, and nothing is written
 * before LoadPlayKey has set a report type.
 */
#include "report/StatReporter.h"

#include <json/json.h>

#include <cstdio>
#include <map>
#include <memory>
#include <mutex>

#include "common/GameDirectory.h"
#include "common/Md5.h"
#include "platform/Module.h"
#include "platform/Path.h"
#include "platform/Profile.h"
#include "report/LaunchEvent.h"

namespace {

constexpr char kDefaultSender[] = "DoRurevi.exe";
// Report type used when playkey.ini gives none, also when the file is missing.
constexpr int kDefaultReportType = 11;
constexpr std::size_t kProfileText = 260;

// The statistics share the launch events' application key.
std::string BuiltinAppKey() { return GetLaunchEventSettings().appKey; }

// A function-local static shared by every member; ResetLocked and BuildTextLocked take no lock
// themselves.
std::mutex& ReporterLock() {
    static std::mutex lock;
    return lock;
}

std::string Format(const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

const char* Flag(std::uint8_t value) { return value ? "1" : "0"; }

// Every record carries all fifteen members, zeros and empty texts included, and the map orders
// them by name.
std::map<std::string, std::string> EventValues(const StatRecord& r) {
    return {
        {"lp", Flag(r.lp)},     {"pv", std::to_string(r.id)},       {"ps", Format("%.2f MB", r.size)},
        {"s", Format("%.2f KB/S", r.speed)},  {"isD", Flag(r.isD)},  {"isE", Flag(r.isE)},
        {"isCU", Flag(r.isCU)}, {"isTA", Flag(r.isTA)},  {"isCS", Flag(r.isCS)},
        {"isMS", Flag(r.isMS)}, {"isCP", Flag(r.isCP)},  {"pm", r.pm},
        {"pe", std::to_string(r.pe)}, {"cv", std::to_string(r.cv)}, {"cid", r.cid},
    };
}

// Compact, members in byte order of their names, 8-bit text left as it is, one line feed at the end.
std::string MachineId() {
    char id[33] = {};
    GetMachineId(id);
    return id;
}

std::string JsonLine(const Json::Value& value) {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    builder["emitUTF8"] = true;
    return Json::writeString(builder, value) + "\n";
}

// Only the seven button and download flags; size, speed, stage and unknown field numbers change
// nothing here.
void SetFlag(StatRecord& r, std::int32_t field, std::uint8_t value) {
    switch (field) {
        case kStatIsD: r.isD = value; break;
        case kStatIsE: r.isE = value; break;
        case kStatIsCU: r.isCU = value; break;
        case kStatIsTA: r.isTA = value; break;
        case kStatIsCS: r.isCS = value; break;
        case kStatIsMS: r.isMS = value; break;
        case kStatIsCP: r.isCP = value; break;
        default: break;
    }
}

}  // namespace

CStatReporter::CStatReporter() { ResetLocked(); }

// Built once, on first call, and never freed, so the pointer stays valid for the whole process.
CStatReporter* CStatReporter::GetInstance() {
    static CStatReporter instance;
    return &instance;
}

void CStatReporter::DestroyInstance() {
    std::lock_guard<std::mutex> guard(ReporterLock());
    GetInstance()->ResetLocked();
}

// Runs without taking the lock: the constructor calls it, and so does DestroyInstance while
// holding the lock.
void CStatReporter::ResetLocked() {
    m_records.clear();
    m_appKey = BuiltinAppKey();
    m_senderName.clear();
    m_reportType = 0;
    m_playKeyLoaded = false;
    m_directory.clear();
}

bool CStatReporter::AddRecord(const StatRecord& record) {
    std::lock_guard<std::mutex> guard(ReporterLock());
    m_records.push_back(record);
    return true;
}

bool CStatReporter::HasRecord(std::int32_t id) {
    std::lock_guard<std::mutex> guard(ReporterLock());
    for (const StatRecord& r : m_records)
        if (r.id == id) return true;
    return false;
}

bool CStatReporter::UpdateRecord(std::int32_t id, std::int32_t mode, std::int32_t field, std::uint8_t flagValue,
                                 std::uint64_t bytes, std::uint32_t milliseconds, std::int32_t stage) {
    std::lock_guard<std::mutex> guard(ReporterLock());
    // kStatOneVersion picks the records of that id, and kStatAllPatches picks every record with a
    // non-zero id; any other mode picks none.
    auto chosen = [&](const StatRecord& r) {
        return (mode == kStatOneVersion && r.id == id) || (mode == kStatAllPatches && r.id != 0);
    };
    double totalSize = 0;
    for (const StatRecord& r : m_records) totalSize += r.size;
    bool any = false;
    for (StatRecord& r : m_records) {
        if (!chosen(r)) continue;
        any = true;
        if (field == kStatSize) {
            // Bytes to megabytes: 3,145,728 bytes gives 3.0.
            r.size = static_cast<double>(bytes) / 1048576.0;
        } else if (field == kStatSpeed) {
            // In all-patches mode each chosen record gets the speed of the whole download, summed
            // before the loop: 2 MB in 4,000 ms gives 2 / 4000 × 1000 × 1024 = 512 KB/s.
            double megabytes = mode == kStatAllPatches ? totalSize : r.size;
            // A zero duration would report an infinite speed.
            r.speed = milliseconds ? megabytes / milliseconds * 1000.0 * 1024.0 : 0.0;
        } else if (field == kStatStage) {
            r.pe = stage;
        } else {
            SetFlag(r, field, flagValue);
        }
    }
    return any;
}

bool CStatReporter::LoadPlayKey(std::string gameFolder) {
    std::lock_guard<std::mutex> guard(ReporterLock());
    // Once a folder with a non-empty playkey.ini has been found, later calls keep it and read
    // nothing.
    if (m_playKeyLoaded) return true;
    std::string path = platform::JoinPath(gameFolder, "AutoPatch/playskin/playkey.ini");
    if (FileExistsNonEmpty(path)) {
        m_directory = gameFolder;
        m_playKeyLoaded = true;
    } else {
        // Without the file, the reads below fall back to their defaults, and a later call may try
        // another folder.
        m_directory.clear();
    }
    m_appKey = platform::GetPrivateProfileString("Appkey", "values", "", kProfileText, path);
    if (m_appKey.empty()) m_appKey = BuiltinAppKey();
    m_reportType = platform::GetPrivateProfileInt("Appkey", "type", kDefaultReportType, path);
    m_senderName = platform::GetPrivateProfileString("Appkey", "sender", "", kProfileText, path);
    if (m_senderName.empty()) m_senderName = kDefaultSender;
    return true;
}

std::string CStatReporter::GetSenderName() {
    std::lock_guard<std::mutex> guard(ReporterLock());
    return m_senderName;
}

std::string CStatReporter::BuildTextLocked() const {
    std::string text;
    for (const StatRecord& r : m_records) {
        Json::Value ev(Json::objectValue);
        for (const auto& [name, value] : EventValues(r)) ev[name] = value;
        Json::Value play(Json::objectValue);
        play["ev"] = ev;
        play["d"] = MachineId();
        play["eid"] = "0000001";
        play["k"] = m_appKey;
        Json::Value root(Json::objectValue);
        root["MyPlay"] = play;
        text += JsonLine(root);
    }
    return text;
}

bool CStatReporter::WriteToLocalFile() {
    std::lock_guard<std::mutex> guard(ReporterLock());
    // 0 until LoadPlayKey has run, or when playkey.ini sets type 0.
    if (m_reportType == 0) return false;
    std::string text = BuildTextLocked();
    // Without a game folder there is nowhere trusted to load the library from.
    if (m_directory.empty()) return false;
    // The library is looked up only in the folder where playkey.ini was found.
    platform::Module library = platform::LoadLibrary(platform::JoinPath(m_directory, "OstrelData"));
    if (!library) return false;
    using WriteFn = void (*)(const char*);
    auto write = library.GetProc<WriteFn>("WriteDataToLocalFile");
    if (!write) return false;
    // Called while the lock is held, so every other reporter call waits until the library returns.
    write(text.c_str());
    return true;
}
