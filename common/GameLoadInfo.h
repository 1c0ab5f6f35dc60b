#pragma once
// The game record and the process-wide configuration: the scrambled game configuration
// (AutoPatch/playskin/GameLoadInfo.dat, built-in DAT 7003), the UI-text and skin document that it
// names (built-in DAT 7004) with its 31 UI texts, and the update settings of AutoUpdate.ini with the
// trusted-certificate bundle (AutoHttps.dat, built-in DAT 7001).
#include <array>
#include <cstddef>
#include <string>
#include <vector>

class TiXmlDocument;

struct GameRecord {
    int Id = 0;
    std::string GameReg;
    std::string GameName;
    std::string GameProcess;
    std::string GameServer;
    std::string GamePath;
    std::string GameFlash;
    std::string GameUrl;
    std::string WeiXinUrl;
    std::string UpdateUrl;
    std::string DownUrl;
    std::string StartUrl;
    std::string DownRegisterUrl;
    std::string RegisterUrl;
    std::array<std::string, 8> OtherLoginUrl;
    std::string ForGetPasswordUrl;
    std::string AdvUrl;
    std::string ExitUrl;
    std::string SkinUrl;
    std::string GameWebUrl;
    std::string ServerTimeUrl;
    int Located = 0;
    int StartBlocked = 0;
    int OpenWebInstead = 0;
    std::string SkinLoc;
    std::string RememberAccountLoc;
    std::string ServerIp;
    std::string SrvName;
    std::string ServerPort;
    std::string Uid;
    std::string SiteFlag;
};

class CGameLoadInfo {
public:
    virtual ~CGameLoadInfo() = default;

    // Loads the game configuration and the UI-text and skin document (files, else built-in copies),
    // builds the one game record, locates the game folder and loads the message-box picture.
    bool Load();
    // AutoUpdate.ini and the trusted-certificate bundle; false only when no bundle can be had.
    bool LoadAutoUpdateConfig();

    // The first record is the current record of the whole system.
    std::vector<GameRecord> records;
};

extern CGameLoadInfo g_GameLoadInfo;

// The two parsed documents and their plain texts (zero-terminated, released with delete[]).
extern TiXmlDocument GameConfigDoc;
extern TiXmlDocument SkinConfigDoc;
extern char* g_pGameConfigText;
extern char* g_pSkinConfigText;

// The address of the complete client package (CommonSettings/DownPackage).
extern std::string g_strDownPackage;

// root/section/key of doc into out: at most capacity - 1 bytes and a zero; empty when missing.
void XmlGetValue(TiXmlDocument* doc, const std::string& section, char* out, size_t capacity, const std::string& key);
// root/section/dialog/key of doc into *out, every "\r\n" (backslash r backslash n) made a line break.
void XmlGetDialogText(TiXmlDocument* doc, const std::string& section, const std::string& dialog, std::string* out,
                      const std::string& key);
int CopyGameRecord(const GameRecord* src, GameRecord* dst);

// The UI texts of TextSetting, each named after its key; empty when the document lacks them.
// Texts that callers use as printf formats hold only conversions that fit their arguments.
extern std::string CheckText, VersionTitleText, StopText, CancelUpdateText, RemainingTimeText,
    RemainingTime1Text, UnrarText, UnCheckClientText, ExitText, UpdateStartedText, ExclusiveText,
    ExclusiveFailText, UnrarFailText, DownFailRetryText, DownDesMEXText, DownDesMText, DownDesKEXText,
    DownDesKText, ArcherTip, HuTongType, ResDownTitle, ResDownSubTitle, ResDownInstall, ResDownDisk,
    ResDowning, ResDownProcess, ResDownProcessTime, ResDownProcessMB, ResDownProcessTimeMB, LoginError,
    ConnectError;

// The update settings (AutoUpdate.ini) and the trusted-certificate bundle.
extern std::string g_strDomainUrl;
extern std::string g_strSourceIp;
extern int g_nFocusVersion;
extern char* g_pCaBundleText;
// The built-in download base addresses, used when AutoUpdate.ini names none.
inline constexpr const char* kBuiltinDomainUrl = "https://download1.vantaris.example/en_my/";
inline constexpr const char* kBuiltinSourceIp = "https://download2.vantaris.example/en_my/";
