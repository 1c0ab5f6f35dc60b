/*
 * Tests the MD5 helpers against the RFC 1321 test suite, in both the narrow and the wide
 * upper-case hex forms. It also checks that feeding input piece by piece through MD5Init,
 * MD5Update and MD5Final gives the same digest as hashing it at once. MachineIdTest installs a
 * fixed drive table and adapter list so the machine fingerprint is predictable, and restores both
 * in TearDown. The fingerprint tests check the fingerprint's layout, the MD5 id derived from it,
 * and the length cap.
 */
#include "common/Md5.h"

#include "platform/Volume.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>

namespace {

TEST(Md5, Rfc1321TestSuiteInUpperCase) {
    const std::pair<const char*, const char*> cases[] = {
        {"", "D41D8CD98F00B204E9800998ECF8427E"},
        {"a", "0CC175B9C0F1B6A831C399E269772661"},
        {"abc", "900150983CD24FB0D6963F7D28E17F72"},
        {"message digest", "F96B697D7CB7938D525A2F31AAF161D0"},
        {"abcdefghijklmnopqrstuvwxyz", "C3FCD3D76192E4007DFB496CCA67E13B"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "D174AB98D277D9F5A5611C2C9F419D9F"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57EDF4A22BE3C955AC49DA2E2107B67A"},
    };
    for (const auto& [text, digest] : cases) {
        // 33 bytes hold the 32 hex digits plus the terminator.
        char out[33];
        MD5HexString(text, out);
        EXPECT_STREQ(out, digest) << text;
        wchar_t wide[33];
        MD5HexStringW(text, wide);
        // The wide result is compared with the narrow digits widened one by one, which works
        // because hex digits are ASCII.
        EXPECT_EQ(std::wstring(wide), std::wstring(digest, digest + 32)) << text;
    }
}

TEST(Md5, IncrementalUpdatesGiveTheSameDigest) {
    std::string text(1000, 'q');
    MD5Context context;
    MD5Init(&context);
    // 37 divides neither 1000 nor the 64-byte MD5 block, so pieces cross block borders. After 27
    // pieces (999 bytes), the last piece is 1 byte.
    for (size_t at = 0; at < text.size(); at += 37) {
        const size_t n = std::min<size_t>(37, text.size() - at);
        MD5Update(&context, reinterpret_cast<const unsigned char*>(text.data()) + at, n);
    }
    unsigned char digest[16];
    MD5Final(digest, &context);
    char hex[33];
    // Each snprintf call writes two digits and a terminator. The next call overwrites that
    // terminator, and the last call ends the string at index 32.
    for (int i = 0; i < 16; ++i) std::snprintf(hex + 2 * i, 3, "%02X", digest[i]);
    char whole[33];
    MD5HexString(text.c_str(), whole);
    EXPECT_STREQ(hex, whole);
}

class MachineIdTest : public ::testing::Test {
protected:
    void SetUp() override {
        // One drive C: mapped to "/" with the value 1234, which appears twice in the fingerprint.
        previousDrives_ = platform::SetDriveTable({{'C', "/", 1234u}});
        previousAdapters_ = platform::SetAdapterAddresses(std::vector<platform::HardwareAddress>{
            {0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F}, {0x60, 0x71, 0x82, 0xA3, 0xB4, 0xC5}});
    }
    void TearDown() override {
        platform::SetAdapterAddresses(previousAdapters_);
        platform::SetDriveTable(previousDrives_);
    }

private:
    std::vector<platform::DriveMapping> previousDrives_;
    std::optional<std::vector<platform::HardwareAddress>> previousAdapters_;
};

TEST_F(MachineIdTest, FingerprintOfAdaptersVolumesAndProcessor) {
    const std::optional<platform::CpuIdentity> cpu = platform::GetCpuIdentity();
    ASSERT_TRUE(cpu.has_value());
    // Layout: each adapter's six bytes as upper-case hex (24 digits for two adapters), then 1234
    // twice, then featureEdx in decimal, a dash and the vendor text.
    const std::string expected = "0A1B2C3D4E5F607182A3B4C5" "1234" "1234" + std::to_string(cpu->featureEdx) + "-" +
                                 cpu->vendor;
    EXPECT_EQ(MachineFingerprint(), expected);

    char id[33];
    GetMachineId(id);
    char digest[33];
    // The id is the upper-case MD5 hex of the fingerprint, and a second call gives the same id.
    MD5HexString(expected.c_str(), digest);
    EXPECT_STREQ(id, digest);
    char again[33];
    GetMachineId(again);
    EXPECT_STREQ(id, again);
    for (char c : std::string(id)) EXPECT_TRUE(std::isdigit(c) || (c >= 'A' && c <= 'F'));
}

TEST_F(MachineIdTest, NoVolumesGiveTwoZeros) {
    platform::SetDriveTable({});
    platform::SetAdapterAddresses(std::vector<platform::HardwareAddress>{});
    const std::optional<platform::CpuIdentity> cpu = platform::GetCpuIdentity();
    ASSERT_TRUE(cpu.has_value());
    // With no drives, each drive spot becomes "0", giving "00". Having no adapters adds nothing.
    EXPECT_EQ(MachineFingerprint(), "00" + std::to_string(cpu->featureEdx) + "-" + cpu->vendor);
}

TEST_F(MachineIdTest, PartsBeyondTheLimitAreLeftOut) {
    // 86 adapters give 1,032 digits: the last ones do not fit into 1,023 bytes.
    platform::SetAdapterAddresses(std::vector<platform::HardwareAddress>(86, {1, 2, 3, 4, 5, 6}));
    const std::string fingerprint = MachineFingerprint();
    EXPECT_LE(fingerprint.size(), 1023u);
    // The first 85 addresses (85 × 12 = 1020 digits) must appear whole. What follows up to the
    // 1023 limit is not checked.
    EXPECT_EQ(fingerprint.substr(0, 12 * 85), [] {
        std::string s;
        for (int i = 0; i < 85; ++i) s += "010203040506";
        return s;
    }());
}

}  // namespace
