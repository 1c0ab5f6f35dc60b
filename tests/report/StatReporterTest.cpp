// The statistics reporter against the OstrelData stand-in, copied into a game folder per test.
#include "report/StatReporter.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <atomic>
#include <filesystem>
#include <sstream>
#include <thread>
#include <vector>

#include "common/Md5.h"
#include "platform/Module.h"
#include "report/LaunchEvent.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

// Each test starts and ends by destroying the singleton, so neither records nor a loaded play key
// carry over. The reporter writes its lines to OstrelData.out beside the copied library.
class StatReporterTest : public ::testing::Test {
protected:
    void SetUp() override {
        CStatReporter::DestroyInstance();
        fs::create_directories(game / "AutoPatch" / "playskin");
        fs::copy_file(OSTRELDATA_SO, game / "OstrelData.so");
    }
    void TearDown() override { CStatReporter::DestroyInstance(); }

    void PlayKey(const std::string& body) { WriteFile(game / "AutoPatch" / "playskin" / "playkey.ini", body); }
    CStatReporter& reporter() { return *CStatReporter::GetInstance(); }
    std::string Written() const {
        fs::path out = game / "OstrelData.out";
        // A missing output file reads as empty, so tests that expect nothing written compare with
        // "".
        return fs::exists(out) ? ReadFile(out) : std::string();
    }
    // The "ev" member of every written line.
    std::vector<Json::Value> Events() const {
        std::vector<Json::Value> events;
        std::istringstream lines(Written());
        std::string line;
        while (std::getline(lines, line)) {
            Json::Value value;
            std::istringstream in(line);
            in >> value;
            events.push_back(value["MyPlay"]["ev"]);
        }
        return events;
    }

    TempDir tmp;
    fs::path game = tmp / "game";
};

TEST_F(StatReporterTest, FlagRecordIsOneExactLine) {
    PlayKey("[Appkey]\nvalues=0123456789ABCDEF0123456789ABCDEF\ntype=11\n");
    StatRecord record;
    record.lp = 1;
    reporter().AddRecord(record);
    reporter().LoadPlayKey(game.string());
    ASSERT_TRUE(reporter().WriteToLocalFile());
    char id[33] = {};
    GetMachineId(id);
    // Members appear in byte order, untouched fields show zeros, "0.00 MB" and "0.00 KB/S", and
    // "k" comes from the values entry.
    EXPECT_EQ(Written(), std::string("{\"MyPlay\":{\"d\":\"") + id +
                             "\",\"eid\":\"0000001\",\"ev\":{\"cid\":\"0\",\"cv\":\"0\",\"isCP\":\"0\",\"isCS\":\"0\","
                             "\"isCU\":\"0\",\"isD\":\"0\",\"isE\":\"0\",\"isMS\":\"0\",\"isTA\":\"0\",\"lp\":\"1\","
                             "\"pe\":\"0\",\"pm\":\"\",\"ps\":\"0.00 MB\",\"pv\":\"0\",\"s\":\"0.00 KB/S\"},"
                             "\"k\":\"0123456789ABCDEF0123456789ABCDEF\"}}\n");
}

TEST_F(StatReporterTest, SizesSpeedsAndChosenRecords) {
    PlayKey("[Appkey]\ntype=11\n");
    StatRecord flag, a, b;
    flag.isMS = 1;
    a.id = 1002;
    b.id = 1003;
    for (const StatRecord& r : {flag, a, b}) reporter().AddRecord(r);

    EXPECT_TRUE(reporter().UpdateRecord(1002, kStatOneVersion, kStatSize, 0, 2 * 1048576, 0, 0));
    EXPECT_TRUE(reporter().UpdateRecord(1003, kStatOneVersion, kStatSize, 0, 3 * 1048576, 0, 0));
    // The all-patches speed uses the total size of the versioned records: 2 MB + 3 MB = 5120 KB in
    // 1000 ms, which gives 5120 KB/S on both. The id-0 record keeps 0.00 KB/S.
    EXPECT_TRUE(reporter().UpdateRecord(0, kStatAllPatches, kStatSpeed, 0, 0, 1000, 0));
    EXPECT_TRUE(reporter().UpdateRecord(0, kStatAllPatches, kStatIsD, 1, 0, 0, 0));
    EXPECT_TRUE(reporter().UpdateRecord(1003, kStatOneVersion, kStatStage, 0, 0, 0, 4));
    // An unknown id is refused rather than creating a record, as HasRecord(1234) confirms.
    EXPECT_FALSE(reporter().UpdateRecord(1234, kStatOneVersion, kStatIsE, 1, 0, 0, 0));
    EXPECT_TRUE(reporter().HasRecord(1003));
    EXPECT_FALSE(reporter().HasRecord(1234));

    reporter().LoadPlayKey(game.string());
    ASSERT_TRUE(reporter().WriteToLocalFile());
    // Lines follow the order the records were added: the flag record first, then 1002, then 1003.
    auto ev = Events();
    ASSERT_EQ(ev.size(), 3u);
    EXPECT_EQ(ev[0]["isD"].asString(), "0");  // mode 0 leaves flag-only records alone
    EXPECT_EQ(ev[0]["s"].asString(), "0.00 KB/S");
    EXPECT_EQ(ev[0]["isMS"].asString(), "1");
    EXPECT_EQ(ev[1]["ps"].asString(), "2.00 MB");
    EXPECT_EQ(ev[1]["s"].asString(), "5120.00 KB/S");
    EXPECT_EQ(ev[2]["s"].asString(), "5120.00 KB/S");
    EXPECT_EQ(ev[2]["isD"].asString(), "1");
    // The stage update names 1003 only, so 1002 keeps pe at "0".
    EXPECT_EQ(ev[2]["pe"].asString(), "4");
    EXPECT_EQ(ev[1]["pe"].asString(), "0");
}

TEST_F(StatReporterTest, SpeedOfOneVersion) {
    PlayKey("[Appkey]\ntype=11\n");
    StatRecord a, b, c;
    a.id = 1002;
    b.id = 1003;
    c.id = 1005;
    for (const StatRecord& r : {a, b, c}) reporter().AddRecord(r);
    // 3 MB in 1,500 ms is 2,048 KB/s; the other records keep their own speeds.
    reporter().UpdateRecord(1003, kStatOneVersion, kStatSize, 0, 1048576, 0, 0);
    // 1 MB is 1024 KB; over 100 ms that is 10240 KB/S, which ev[1] expects.
    reporter().UpdateRecord(1003, kStatOneVersion, kStatSpeed, 0, 0, 100, 0);
    reporter().UpdateRecord(1002, kStatOneVersion, kStatSize, 0, 3145728, 0, 0);
    reporter().UpdateRecord(1002, kStatOneVersion, kStatSpeed, 0, 0, 1500, 0);
    reporter().UpdateRecord(1005, kStatOneVersion, kStatSize, 0, 1048576, 0, 0);
    reporter().UpdateRecord(1005, kStatOneVersion, kStatSpeed, 0, 0, 0, 0);  // no duration: no infinite speed
    reporter().LoadPlayKey(game.string());
    ASSERT_TRUE(reporter().WriteToLocalFile());
    auto ev = Events();
    ASSERT_EQ(ev.size(), 3u);
    EXPECT_EQ(ev[0]["ps"].asString(), "3.00 MB");
    EXPECT_EQ(ev[0]["s"].asString(), "2048.00 KB/S");
    EXPECT_EQ(ev[1]["ps"].asString(), "1.00 MB");
    EXPECT_EQ(ev[1]["s"].asString(), "10240.00 KB/S");
    EXPECT_EQ(ev[2]["ps"].asString(), "1.00 MB");
    EXPECT_EQ(ev[2]["s"].asString(), "0.00 KB/S");
    // Without "values" the launch events' application key is used.
    EXPECT_NE(Written().find("\"k\":\"" + GetLaunchEventSettings().appKey + "\""), std::string::npos);
}

TEST_F(StatReporterTest, PlayKeySettings) {
    EXPECT_TRUE(reporter().LoadPlayKey(game.string()));  // no playkey.ini: defaults
    EXPECT_EQ(reporter().GetSenderName(), "DoRurevi.exe");
    PlayKey("[Appkey]\nsender=Companion.exe\ntype=0\n");
    // The first load found no playkey.ini and kept the defaults.
    reporter().LoadPlayKey(game.string());  // the first load failed, so this one reads again
    EXPECT_EQ(reporter().GetSenderName(), "Companion.exe");
    reporter().AddRecord(StatRecord());
    EXPECT_FALSE(reporter().WriteToLocalFile());  // type 0 reports nothing
    EXPECT_EQ(Written(), "");
    PlayKey("[Appkey]\nsender=Other.exe\n");
    reporter().LoadPlayKey(game.string());  // loaded once: kept
    EXPECT_EQ(reporter().GetSenderName(), "Companion.exe");
}

TEST_F(StatReporterTest, NoLibraryWithoutGameFolder) {
    // A library beside the program must not be taken when no game folder is known.
    fs::copy_file(OSTRELDATA_SO, tmp / "OstrelData.so");
    // The program now appears to live in tmp, next to a library. The old name is restored right
    // after the write.
    std::string previous = platform::SetModuleFileName((tmp / "vorn").string());
    reporter().AddRecord(StatRecord());
    // The folder handed over does not exist, so the reporter has no game folder to take the
    // library from.
    reporter().LoadPlayKey((tmp / "nowhere").string());
    EXPECT_FALSE(reporter().WriteToLocalFile());
    platform::SetModuleFileName(previous);
    EXPECT_FALSE(fs::exists(tmp / "OstrelData.out"));
}

TEST_F(StatReporterTest, MissingLibraryFailsSilently) {
    PlayKey("[Appkey]\ntype=11\n");
    fs::remove(game / "OstrelData.so");
    reporter().LoadPlayKey(game.string());
    // Without the library the write returns false and nothing is produced.
    EXPECT_FALSE(reporter().WriteToLocalFile());
}

TEST_F(StatReporterTest, DestroyEmptiesAndThreadsMeetAValidReporter) {
    PlayKey("[Appkey]\ntype=11\n");
    reporter().LoadPlayKey(game.string());
    std::atomic<bool> stop{false};
    std::vector<std::thread> workers;
    for (int t = 0; t < 4; ++t)
        workers.emplace_back([&, t] {
            for (int i = 0; i < 2000 && !stop; ++i) {
                StatRecord r;
                r.id = 1000 + t;
                CStatReporter::GetInstance()->AddRecord(r);
                CStatReporter::GetInstance()->UpdateRecord(1000 + t, kStatOneVersion, kStatSize, 0, 1024, 0, 0);
            }
        });
    // Destroying 50 times while the workers run checks that no worker touches a reporter that has
    // already been destroyed.
    for (int i = 0; i < 50; ++i) CStatReporter::DestroyInstance();
    stop = true;
    for (auto& w : workers) w.join();
    // A last destroy after the join removes whatever the workers added after the final destroy in
    // the loop.
    CStatReporter::DestroyInstance();
    EXPECT_FALSE(reporter().HasRecord(1000));
    EXPECT_FALSE(reporter().WriteToLocalFile());  // play key forgotten: report type back to 0
    EXPECT_EQ(Written(), "");
}

}  // namespace
