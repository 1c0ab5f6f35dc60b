#pragma once
// The process-wide statistics reporter: collects StatRecords from any thread and, when the launcher
// leaves, hands them as one JSON line each to the statistics library OstrelData in the game folder.
// Every operation, DestroyInstance included, runs under one process-wide lock.
#include <cstdint>
#include <string>
#include <vector>

#include "report/StatRecord.h"

// Fields of CStatReporter::UpdateRecord.
enum StatField : std::int32_t {
    kStatIsD = 0, kStatIsE = 1, kStatSize = 2, kStatSpeed = 3, kStatIsCU = 4, kStatIsTA = 5,
    kStatIsCS = 6, kStatIsMS = 7, kStatIsCP = 8, kStatStage = 9,
};
// Modes of CStatReporter::UpdateRecord: every patch record, or the records of one version.
enum StatMode : std::int32_t { kStatAllPatches = 0, kStatOneVersion = 1 };

class CStatReporter {
public:
    static CStatReporter* GetInstance();
    // Empties the reporter: its records, texts and loaded play key. The pointer stays valid, so a
    // thread still holding it meets an empty reporter rather than freed memory.
    static void DestroyInstance();

    bool AddRecord(const StatRecord& record);
    bool HasRecord(std::int32_t id);
    // Changes one field of the chosen records; true when any record was chosen.
    bool UpdateRecord(std::int32_t id, std::int32_t mode, std::int32_t field, std::uint8_t flagValue,
                      std::uint64_t bytes, std::uint32_t milliseconds, std::int32_t stage);
    // Reads AutoPatch/playskin/playkey.ini of the game folder (defaults when it is missing).
    bool LoadPlayKey(std::string gameFolder);
    // A copy: another thread may reload the play key meanwhile.
    std::string GetSenderName();
    // Builds the statistics text and hands it to OstrelData's WriteDataToLocalFile.
    bool WriteToLocalFile();

private:
    CStatReporter();
    void ResetLocked();
    std::string BuildTextLocked() const;

    std::vector<StatRecord> m_records;
    std::string m_appKey;
    std::string m_senderName;
    std::int32_t m_reportType = 0;  // reports nothing until playkey.ini has been read
    bool m_playKeyLoaded = false;
    std::string m_directory;
};
