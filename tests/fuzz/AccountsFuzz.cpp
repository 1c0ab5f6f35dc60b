// The remembered-accounts file as the next run finds it (another program or a damaged disk may have
// changed it): any document in the scrambled container loads, the rows show the newest accounts, a
// save keeps every account with its time stamp (spaces condensed) and no password, and the configured
// file name never leads out of AutoPatch. Parts: the document, the configured file name.
#include <filesystem>
#include <map>
#include <memory>
#include <set>

#include "common/GameLoadInfo.h"
#include "common/ScrambledFile.h"
#include "login/DlgAccounts.h"
#include "tests/fuzz/FuzzSupport.h"
#include "tests/login/TestHost.h"

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kValueLimit = 255;

struct Game {
    explicit Game(const fs::path& folder, std::string configuredName) {
        record.GamePath = folder.string();
        record.RememberAccountLoc = std::move(configuredName);
    }
    std::unique_ptr<CDlgAccounts> NextRun() {
        auto list = std::make_unique<CDlgAccounts>();
        list->m_pMainDlg = &host;
        return list;
    }
    GameRecord record;
    logintest::TestHost host{&record};
};

void CheckFileIsInAutoPatch(const CDlgAccounts& list, const fs::path& game) {
    const fs::path file = list.AccountFilePath();
    fuzz::Check(file.parent_path() == game / "AutoPatch" && file.filename() != ".." && file.filename() != ".",
                "the account file lies outside AutoPatch", file.string());
}

// False when the file system refuses the configured name (longer than a name may be).
bool WriteDocument(const std::string& path, const std::string& document) {
    fs::create_directories(fs::path(path).parent_path());
    const fs::path plain = fs::current_path() / "document.xml";
    testsupport::WriteFile(plain, document);
    return WriteScrambledFile(plain.string(), path);
}

void CheckTable(const CDlgAccounts& list) {
    for (const auto& [name, info] : list.Accounts()) {
        fuzz::Check(!name.empty(), "an account without a name was read");
        fuzz::Check(name.size() <= kValueLimit && info.password.size() <= kValueLimit &&
                        info.timeStamp.size() <= kValueLimit,
                    "a value longer than the limit was read", name);
    }
}

// The rows: as many as fit, each a different account of the table, newest first.
void CheckRows(CDlgAccounts& list) {
    list.FillButtons();
    const auto& accounts = list.Accounts();
    const std::size_t shown = std::min<std::size_t>(accounts.size(), CDlgAccounts::kRows);
    std::set<std::string> seen;
    long long previous = 0;
    for (std::size_t row = 0; row < shown; ++row) {
        const std::string name = list.GetAccountName(static_cast<int>(row));
        auto it = accounts.find(name);
        fuzz::Check(it != accounts.end() && seen.insert(name).second, "a row shows no account or one twice", name);
        const long long stamp = std::strtoll(it->second.timeStamp.c_str(), nullptr, 10);
        fuzz::Check(row == 0 || stamp <= previous, "the rows are not newest first", name);
        previous = stamp;
    }
}

// The file's texts are read with XML whitespace condensed (as they always were): a save writes
// spaces as they are, so a name or stamp reads back with its spaces condensed, nothing else changed.
std::string Condensed(const std::string& text) {
    std::string out;
    bool space = false;
    for (char c : text) {
        if (c == ' ') {
            space = !out.empty();
            continue;
        }
        if (space) out += ' ';
        space = false;
        out += c;
    }
    return out;
}

// What a save writes, the next run reads: every name and time stamp; passwords never.
void CheckSaveReadsBack(CDlgAccounts& list, Game& game) {
    fuzz::Check(list.SaveAccounts(), "the accounts were not saved");
    auto next = game.NextRun();
    next->LoadAccounts();
    // Names that condense alike: the first in the file (byte order) is the one read.
    std::map<std::string, std::string> expected;
    for (const auto& [name, info] : list.Accounts())
        if (!Condensed(name).empty()) expected.emplace(Condensed(name), Condensed(info.timeStamp));
    const auto& after = next->Accounts();
    fuzz::Check(after.size() == expected.size(), "a saved account was lost or appeared");
    for (const auto& [name, stamp] : expected) {
        auto it = after.find(name);
        fuzz::Check(it != after.end(), "a saved account did not read back", name);
        fuzz::Check(it->second.timeStamp == stamp, "a time stamp did not read back", stamp);
        fuzz::Check(it->second.password.empty(), "a password was written");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::ScopedWorkFolder work;
    const std::vector<std::string> parts = fuzz::SplitParts(fuzz::AsText(data, size), 2);
    Game game(work.path() / "game", parts[1]);
    auto list = game.NextRun();
    CheckFileIsInAutoPatch(*list, work.path() / "game");

    if (!WriteDocument(list->AccountFilePath(), parts[0])) {
        list->AddAccountAt("user", 1);
        fuzz::Check(!list->SaveAccounts(), "a save reported success where nothing can be written");
        return 0;
    }
    list->LoadAccounts();
    CheckTable(*list);
    CheckRows(*list);
    CheckSaveReadsBack(*list, game);
    return 0;
}
