// The remembered-accounts table and its file: order, round trip, every account kept, passwords
// never written, 64-bit time stamps, a damaged file, names from the configuration.
#include "login/DlgAccounts.h"

#include <gtest/gtest.h>
#include <tinyxml.h>

#include <array>
#include <filesystem>
#include <memory>

#include "common/ScrambledFile.h"
#include "tests/login/LoginPeers.h"
#include "tests/login/TestHost.h"

namespace {

namespace fs = std::filesystem;

class DlgAccountsTest : public ::testing::Test {
protected:
    DlgAccountsTest() { list->m_pMainDlg = &host; }

    fs::path File() const { return peers.game / "AutoPatch" / "rememberaccount.dat"; }
    // A list as the next run of the launcher has it.
    std::unique_ptr<CDlgAccounts> NextRun() {
        auto next = std::make_unique<CDlgAccounts>();
        next->m_pMainDlg = &host;
        return next;
    }
    // The saved document's account elements: name, password, time stamp, in file order.
    std::vector<std::array<std::string, 4>> Saved() const {
        char* text = nullptr;
        EXPECT_TRUE(ReadScrambledFile(File().string(), &text));
        std::unique_ptr<char[]> owned(text);
        TiXmlDocument doc;
        doc.Parse(owned.get());
        std::vector<std::array<std::string, 4>> accounts;
        if (doc.RootElement() == nullptr) return accounts;
        EXPECT_EQ(doc.RootElement()->ValueStr(), "Config");
        auto text_of = [](TiXmlElement* e, const char* name) {
            TiXmlElement* child = e->FirstChildElement(name);
            EXPECT_NE(child, nullptr) << name;
            return child != nullptr && child->GetText() != nullptr ? std::string(child->GetText()) : std::string();
        };
        for (TiXmlElement* e = doc.RootElement()->FirstChildElement(); e; e = e->NextSiblingElement())
            accounts.push_back({e->ValueStr(), text_of(e, "UserName"), text_of(e, "Password"), text_of(e, "TimeStamp")});
        return accounts;
    }
    // Writes a document with the given account elements as the scrambled file.
    void WriteFileWith(const std::string& accounts) {
        fs::create_directories(File().parent_path());
        fs::path plain = peers.tmp / "plain.xml";
        testsupport::WriteFile(plain, "<?xml version=\"1.0\" encoding=\"GB2312\" standalone=\"yes\" ?>\n<Config>" +
                                          accounts + "</Config>\n");
        ASSERT_TRUE(WriteScrambledFile(plain.string(), File().string()));
    }
    static std::string Element(int n, const std::string& name, const std::string& password, const std::string& stamp) {
        std::string tag = "Account" + std::to_string(n);
        return "<" + tag + "><UserName>" + name + "</UserName><Password>" + password + "</Password><TimeStamp>" +
               stamp + "</TimeStamp></" + tag + ">";
    }

    logintest::LoginPeers peers;
    logintest::TestHost host{&peers.record};
    std::unique_ptr<CDlgAccounts> list = std::make_unique<CDlgAccounts>();
};

// B, then A, then B again: the rows show B first; the file holds A then B, in name order.
TEST_F(DlgAccountsTest, RoundTripKeepsNameOrderInTheFileAndNewestFirstInTheRows) {
    list->AddAccountAt("bob", 1000);
    list->AddAccountAt("alice", 1001);
    list->AddAccountAt("bob", 1002);
    ASSERT_TRUE(list->SaveAccounts());
    auto saved = Saved();
    ASSERT_EQ(saved.size(), 2u);
    EXPECT_EQ(saved[0], (std::array<std::string, 4>{"Account1", "alice", "", "1001"}));
    EXPECT_EQ(saved[1], (std::array<std::string, 4>{"Account2", "bob", "", "1002"}));
    EXPECT_FALSE(fs::exists(File().string() + ".xml"));

    auto next = NextRun();
    ASSERT_TRUE(next->LoadAccounts());
    next->FillButtons();
    EXPECT_EQ(next->GetAccountName(0), "bob");
    EXPECT_EQ(next->GetAccountName(1), "alice");
    EXPECT_EQ(next->GetAccountName(6), "");
}

// Every account element is read, so that the next save loses none; rows show the newest six.
TEST_F(DlgAccountsTest, EveryAccountOfTheFileSurvivesTheNextSave) {
    std::string elements;
    for (int n = 1; n <= 9; ++n) elements += Element(n, "user" + std::to_string(n), "", std::to_string(100 + n));
    WriteFileWith(elements);
    ASSERT_TRUE(list->LoadAccounts());
    EXPECT_EQ(list->Accounts().size(), 9u);
    list->FillButtons();
    EXPECT_EQ(list->GetAccountName(0), "user9");
    EXPECT_EQ(list->GetAccountName(5), "user4");
    ASSERT_TRUE(list->SaveAccounts());
    EXPECT_EQ(Saved().size(), 9u);
}

TEST_F(DlgAccountsTest, APasswordReadFromTheFileIsWrittenEmpty) {
    WriteFileWith(Element(1, "carol", "plain-password", "5") + Element(2, "", "x", "6"));
    ASSERT_TRUE(list->LoadAccounts());
    EXPECT_EQ(list->Accounts().size(), 1u);  // the element without a name is skipped
    ASSERT_TRUE(list->SaveAccounts());
    auto saved = Saved();
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0][2], "");
    EXPECT_EQ(testsupport::ReadFile(File()).find("plain-password"), std::string::npos);
}

struct OrderCase {
    std::vector<std::pair<std::string, std::string>> stamps;  // name, time stamp
    std::vector<std::string> rows;
};

TEST_F(DlgAccountsTest, RowsAreOrderedBy64BitTimeStampsThenByName) {
    const OrderCase cases[] = {
        {{{"early", "4000000000"}, {"late", "5000000000"}}, {"late", "early"}},
        {{{"wrapped", "4294967297"}, {"plain", "100"}}, {"wrapped", "plain"}},
        {{{"b", "7"}, {"a", "7"}}, {"a", "b"}},
        {{{"empty", ""}, {"text", "abc"}, {"one", "1"}}, {"one", "empty", "text"}},
    };
    for (const OrderCase& c : cases) {
        std::string elements;
        int n = 0;
        for (const auto& [name, stamp] : c.stamps) elements += Element(++n, name, "", stamp);
        WriteFileWith(elements);
        auto fresh = NextRun();
        ASSERT_TRUE(fresh->LoadAccounts());
        fresh->FillButtons();
        for (std::size_t i = 0; i < c.rows.size(); ++i) EXPECT_EQ(fresh->GetAccountName(int(i)), c.rows[i]) << i;
    }
}

TEST_F(DlgAccountsTest, ADamagedFileLeavesTheTableAndIsReadAgainLater) {
    fs::create_directories(File().parent_path());
    testsupport::WriteFile(File(), "not a scrambled file");
    list->AddAccountAt("dave", 1);
    EXPECT_FALSE(list->LoadAccounts());
    EXPECT_EQ(list->Accounts().size(), 1u);
    WriteFileWith(Element(1, "erin", "", "2"));
    EXPECT_TRUE(list->LoadAccounts());
    EXPECT_EQ(list->Accounts().size(), 2u);
}

// A save that cannot write its text keeps the old file whole.
TEST_F(DlgAccountsTest, AFailedSaveKeepsTheOldFile) {
    WriteFileWith(Element(1, "frank", "", "3"));
    std::string before = testsupport::ReadFile(File());
    fs::create_directories(File().string() + ".xml");  // the text cannot be written there
    list->AddAccountAt("gina", 4);
    EXPECT_FALSE(list->SaveAccounts());
    EXPECT_EQ(testsupport::ReadFile(File()), before);
}

// The configured file name is a name in AutoPatch, never a path out of it.
TEST_F(DlgAccountsTest, OnlyPlainConfiguredNamesNameTheFile) {
    const std::pair<std::string, std::string> cases[] = {
        {"accounts.dat", "accounts.dat"},
        {"../outside.dat", "rememberaccount.dat"},
        {"..\\outside.dat", "rememberaccount.dat"},
        {"/tmp/outside.dat", "rememberaccount.dat"},
        {"", "rememberaccount.dat"},
    };
    for (const auto& [configured, used] : cases) {
        peers.record.RememberAccountLoc = configured;
        EXPECT_EQ(list->AccountFilePath(), (peers.game / "AutoPatch" / used).string()) << configured;
    }
}

}  // namespace
