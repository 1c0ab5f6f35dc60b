/*
 * Loads the launcher's configuration into process-wide state. The scrambled game configuration
 * comes from its file, else built-in resource 7003, and is parsed into GameConfigDoc. One
 * GameRecord is filled from its CommonSettings and OtherLogin sections. The record's SkinLoc picks
 * the skin document, else built-in 7004, which is parsed into SkinConfigDoc; the UI-text globals
 * are then read from its TextSetting section. A text used as a format that does not fit its
 * argument list is replaced by the built-in document's text, or emptied. CGameLoadInfo::Load runs
 * these steps in order, since each reads the document parsed by the one before.
 */
#include "common/GameLoadInfo.h"

#include "common/GameDirectory.h"
#include "common/ScrambledFile.h"
#include "common/SkinSettings.h"
#include "common/UiTextFormat.h"
#include "common/XmlAccess.h"
#include "platform/Path.h"

#include <tinyxml.h>

#include <cstring>
#include <optional>
#include <vector>

// The one loader; after a successful Load its records vector holds the current game record.
CGameLoadInfo g_GameLoadInfo;
TiXmlDocument GameConfigDoc;
TiXmlDocument SkinConfigDoc;
// Plain texts of the two documents, replaced with delete[] on each reload and kept after parsing.
char* g_pGameConfigText = nullptr;
char* g_pSkinConfigText = nullptr;
// Filled by ReadRecord from CommonSettings/DownPackage rather than from a GameRecord field.
std::string g_strDownPackage;

// Each is overwritten by ReadUiTexts through the UiTexts table; they stay empty until Load gets
// that far.
std::string CheckText, VersionTitleText, StopText, CancelUpdateText, RemainingTimeText, RemainingTime1Text,
    UnrarText, UnCheckClientText, ExitText, UpdateStartedText, ExclusiveText, ExclusiveFailText, UnrarFailText,
    DownFailRetryText, DownDesMEXText, DownDesMText, DownDesKEXText, DownDesKText, ArcherTip, HuTongType,
    ResDownTitle, ResDownSubTitle, ResDownInstall, ResDownDisk, ResDowning, ResDownProcess, ResDownProcessTime,
    ResDownProcessMB, ResDownProcessTimeMB, LoginError, ConnectError;

namespace {

constexpr const char* kGameConfigPath = "AutoPatch/playskin/GameLoadInfo.dat";
constexpr const char* kPlayskinFolder = "AutoPatch/playskin/";
// Resource ids of the built-in copies, used when a file cannot be read or fails its checksum.
constexpr unsigned kGameConfigResource = 7003;
constexpr unsigned kSkinConfigResource = 7004;
// Per-value limit: Value returns at most 1,023 bytes of any setting.
constexpr size_t kValueBuffer = 1024;

// Null for a null document, else its first element, which serves as the root whatever its name.
TiXmlElement* Root(TiXmlDocument* doc) { return doc != nullptr ? doc->FirstChildElement() : nullptr; }

// Clears first so that nodes and error state from an earlier parse do not survive. The legacy
// encoding mode takes the bytes as they stand rather than as UTF-8. The result is false when
// TinyXML reports a parse error.
bool Parse(TiXmlDocument* doc, const char* text) {
    doc->Clear();
    doc->Parse(text, nullptr, TIXML_ENCODING_LEGACY);
    return !doc->Error();
}

// Always reads GameConfigDoc; a missing section or key gives an empty string, and a longer value
// is cut to 1,023 bytes.
std::string Value(const std::string& section, const std::string& key) {
    char buffer[kValueBuffer];
    XmlGetValue(&GameConfigDoc, section, buffer, sizeof buffer, key);
    return buffer;
}

// Every field is assigned through Value, so an absent key leaves an empty string rather than the
// field's earlier content.
void ReadRecord(GameRecord* r) {
    const std::string common = "CommonSettings";
    r->GameName = Value(common, "GameName");
    r->GameReg = Value(common, "GameReg");
    r->GamePath = Value(common, "GamePath");
    r->GameProcess = Value(common, "GameProcess");
    r->GameServer = Value(common, "GameServer");
    r->GameFlash = Value(common, "GameFlash");
    r->GameUrl = Value(common, "GameUrl");
    r->AdvUrl = Value(common, "AdvUrl");
    r->UpdateUrl = Value(common, "UpdateUrl");
    r->StartUrl = Value(common, "StartUrl");
    r->DownRegisterUrl = Value(common, "DownRegisterUrl");
    r->RegisterUrl = Value(common, "RegisterUrl");
    // Keys are numbered from 1: slot 0 gets OtherLoginUrl1 and slot 7 gets OtherLoginUrl8.
    for (size_t i = 0; i < r->OtherLoginUrl.size(); ++i) {
        r->OtherLoginUrl[i] = Value(common, "OtherLoginUrl" + std::to_string(i + 1));
    }
    r->ForGetPasswordUrl = Value(common, "ForGetPasswordUrl");
    r->WeiXinUrl = Value(common, "WeiXinUrl");
    r->DownUrl = Value(common, "DownUrl");
    r->ExitUrl = Value(common, "ExitUrl");
    r->SkinUrl = Value(common, "SkinUrl");
    r->GameWebUrl = Value(common, "GameWebUrl");
    r->ServerTimeUrl = Value(common, "ServerTimeUrl");
    g_strDownPackage = Value(common, "DownPackage");
    r->SkinLoc = Value(common, "SkinLoc");
    r->RememberAccountLoc = Value(common, "RememberAccountLoc");
    // The server fields come from a second section of the same document.
    const std::string other = "OtherLogin";
    r->ServerIp = Value(other, "ServerIp");
    r->SrvName = Value(other, "SrvName");
    r->ServerPort = Value(other, "ServerPort");
    r->Uid = Value(other, "Uid");
    r->SiteFlag = Value(other, "SiteFlag");
}

// One row of the table that maps a TextSetting dialog and key to the global string it fills.
struct UiText {
    const char* dialog;
    const char* key;
    std::string* text;
    std::vector<FormatArg> args;  // the arguments of the callers that use it as a format
    // Only rows with isFormat set are checked against args; the others are taken as read, even
    // when empty.
    bool isFormat;
};

using A = FormatArg;
// Built once, on the first call. Each args list must follow the order in which the callers pass
// their values, since FitFormat matches the text's conversions against it.
const std::vector<UiText>& UiTexts() {
    static const std::vector<UiText> texts = {
        {"DlgDownInfo", "CheckText", &CheckText, {}, false},
        {"DlgDownInfo", "VersionTitleText", &VersionTitleText, {A::Int, A::Int}, true},
        {"DlgDownInfo", "StopText", &StopText, {}, false},
        {"ProgCtrl", "CancelUpdateText", &CancelUpdateText, {}, false},
        {"SafeLoginDlg", "RemainingTimeText", &RemainingTimeText, {A::Int, A::Int, A::Int}, true},
        {"SafeLoginDlg", "RemainingTime1Text", &RemainingTime1Text, {}, true},
        {"SafeLoginDlg", "UnrarText", &UnrarText, {A::String}, true},
        {"SafeLoginDlg", "UnCheckClientText", &UnCheckClientText, {}, false},
        {"SafeLoginDlg", "ExitText", &ExitText, {}, false},
        {"SafeLoginDlg", "UpdateStartedText", &UpdateStartedText, {}, false},
        {"SafeLoginDlg", "ExclusiveText", &ExclusiveText, {}, false},
        {"SafeLoginDlg", "ExclusiveFailText", &ExclusiveFailText, {A::String}, true},
        {"SafeLoginDlg", "UnrarFailText", &UnrarFailText, {}, false},
        {"SafeLoginDlg", "DownFailRetryText", &DownFailRetryText, {A::Int}, true},
        {"SafeLoginDlg", "DownDesMEXText", &DownDesMEXText, {A::Int, A::Double}, true},
        {"SafeLoginDlg", "DownDesMText", &DownDesMText, {A::Int, A::UInt64, A::Double}, true},
        {"SafeLoginDlg", "DownDesKEXText", &DownDesKEXText, {A::Int, A::Double}, true},
        {"SafeLoginDlg", "DownDesKText", &DownDesKText, {A::Int, A::UInt64, A::Double}, true},
        {"SafeLoginDlg", "ArcherTip", &ArcherTip, {}, false},
        {"SafeLoginDlg", "HuTongType", &HuTongType, {}, false},
        {"DlgResDownSetInfo", "ResDownTitle", &ResDownTitle, {}, false},
        {"DlgResDownSetInfo", "ResDownSubTitle", &ResDownSubTitle, {}, false},
        {"DlgResDownSetInfo", "ResDownInstall", &ResDownInstall, {}, false},
        {"DlgResDownSetInfo", "ResDownDisk", &ResDownDisk, {A::UInt64}, true},
        {"DlgDownInfo", "ResDowning", &ResDowning, {}, false},
        {"DlgDownInfo", "ResDownProcess", &ResDownProcess, {A::Double, A::Double, A::String}, true},
        {"DlgDownInfo", "ResDownProcessTime", &ResDownProcessTime, {A::Double, A::Double, A::String, A::String}, true},
        {"DlgDownInfo", "ResDownProcessMB", &ResDownProcessMB, {A::Double, A::Double, A::String}, true},
        {"DlgDownInfo", "ResDownProcessTimeMB", &ResDownProcessTimeMB, {A::Double, A::Double, A::String, A::String},
         true},
        {"SafeLoginDlg", "LoginError", &LoginError, {}, false},
        {"SafeLoginDlg", "ConnectError", &ConnectError, {}, false},
    };
    return texts;
}

// The built-in UI-text document, parsed on first use: it stands in for texts that do not fit.
class BuiltinTexts {
public:
    // Loads the built-in document on first use and reads the same dialog and key there. It returns
    // that text only if it also fits the row's arguments, else an empty string.
    std::string Read(const UiText& t) {
        if (!loaded_) Load();
        std::string text;
        XmlGetDialogText(&doc_, "TextSetting", t.dialog, &text, t.key);
        return FitFormat(text, t.args).value_or("");
    }

private:
    // loaded_ is set first, so a missing resource or a failed parse is not retried. plain is freed
    // here because TinyXML builds its own nodes from it.
    void Load() {
        loaded_ = true;
        char* plain = nullptr;
        if (LoadBuiltinDocument(kSkinConfigResource, kDocumentWorkBuffer, &plain)) Parse(&doc_, plain);
        delete[] plain;
    }
    bool loaded_ = false;
    TiXmlDocument doc_;
};

// The built-in document is parsed only when some format text read from SkinConfigDoc does not fit;
// one instance serves the whole pass.
void ReadUiTexts() {
    BuiltinTexts builtin;
    for (const UiText& t : UiTexts()) {
        XmlGetDialogText(&SkinConfigDoc, "TextSetting", t.dialog, t.text, t.key);
        if (!t.isFormat) continue;
        // Example: DownFailRetryText has one Int argument. A skin text that fits it is kept; one
        // that does not is replaced by the built-in text.
        std::optional<std::string> fitted = FitFormat(*t.text, t.args);
        *t.text = fitted ? *fitted : builtin.Read(t);
    }
}

}  // namespace

// The search resumes two characters past each replacement, the length of the inserted break, so
// nothing after it is skipped. For example, the six characters a, backslash, r, backslash, n, b
// become a, CR, LF, b.
std::string ExpandLineBreaks(std::string text) {
    for (size_t at = text.find("\\r\\n"); at != std::string::npos; at = text.find("\\r\\n", at + 2)) {
        text.replace(at, 4, "\r\n");
    }
    return text;
}

// With capacity 0 nothing is written. Otherwise out always ends zero-terminated, and it is empty
// when the element or its text is missing. Example: with capacity 1,024 and a 2,000-byte text,
// strnlen stops at 1,023 and those bytes are copied.
void XmlGetValue(TiXmlDocument* doc, const std::string& section, char* out, size_t capacity, const std::string& key) {
    if (capacity == 0) return;
    out[0] = '\0';
    TiXmlElement* element = XmlChild(XmlChild(Root(doc), section), key);
    const char* text = XmlText(element);
    if (text == nullptr) return;
    const size_t n = strnlen(text, capacity - 1);
    std::memcpy(out, text, n);
    out[n] = '\0';
}

void XmlGetDialogText(TiXmlDocument* doc, const std::string& section, const std::string& dialog, std::string* out,
                      const std::string& key) {
    // Cleared first, so a missing element leaves out empty rather than holding an earlier value.
    out->clear();
    TiXmlElement* element = XmlChild(XmlChild(XmlChild(Root(doc), section), dialog), key);
    const char* text = XmlText(element);
    if (text != nullptr) *out = ExpandLineBreaks(text);
}

// Copies every field and always reports 1.
int CopyGameRecord(const GameRecord* src, GameRecord* dst) {
    *dst = *src;
    return 1;
}

// Returns false at the first document that can be neither read nor parsed. A failure after the
// game configuration has parsed leaves records empty.
bool CGameLoadInfo::Load() {
    // A global TinyXML setting, made before either parse so that spaces and line breaks inside UI
    // texts are kept.
    TiXmlBase::SetCondenseWhiteSpace(false);
    if (!ReadScrambledFileOrBuiltin(kGameConfigPath, kGameConfigResource, kDocumentWorkBuffer, &g_pGameConfigText)) {
        return false;
    }
    if (!Parse(&GameConfigDoc, g_pGameConfigText)) return false;

    // Cleared only once the game configuration has parsed, so each reload starts from no record.
    records.clear();
    GameRecord record;
    ReadRecord(&record);
    // SkinLoc names a file inside the playskin folder; any other name is not read and the built-in
    // document stands in, as for a missing file.
    const bool skinNamed = platform::IsSafeRelativePath(record.SkinLoc);
    // Built in every case, but used only when skinNamed holds.
    const std::string skinPath = kPlayskinFolder + record.SkinLoc;
    if (!ReadScrambledFileOrBuiltin(skinNamed ? skinPath : std::string(), kSkinConfigResource,
                                    kDocumentWorkBuffer, &g_pSkinConfigText)) {
        return false;
    }
    if (!Parse(&SkinConfigDoc, g_pSkinConfigText)) return false;
    // Needs SkinConfigDoc, parsed just above.
    ReadUiTexts();

    // The record's fixed values: its id and its cleared start flags.
    record.Id = 1;
    record.StartBlocked = 0;
    record.OpenWebInstead = 0;
    // On failure the path read from the configuration is dropped, so later users see an empty
    // GamePath with Located 0.
    if (LocateGameDirectory(&record) == 1) {
        record.Located = 1;
    } else {
        record.GamePath.clear();
        record.Located = 0;
    }
    records.push_back(record);
    // CheckFlashPlayer gets an empty path when the game folder was not found.
    CheckFlashPlayer(record.Located == 1 ? record.GamePath : std::string());
    // A missing message-box picture only turns off skinned message boxes; Load still succeeds.
    if (!LoadMsgBoxImage()) g_bMsgBoxSkinned = false;
    return true;
}
