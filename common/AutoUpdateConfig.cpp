// CGameLoadInfo::LoadAutoUpdateConfig: the download base addresses and the forced minimum client
// version of AutoUpdate.ini, and the trusted-certificate bundle.
#include "common/GameLoadInfo.h"
#include "common/ScrambledFile.h"
#include "platform/Profile.h"

std::string g_strDomainUrl;
std::string g_strSourceIp;
int g_nFocusVersion = 0;
char* g_pCaBundleText = nullptr;

namespace {

constexpr const char* kCaBundlePath = "AutoPatch/AutoHttps.dat";
constexpr unsigned kCaBundleResource = 7001;
constexpr size_t kUrlBuffer = 260;

// "%s\AutoPatch\AutoUpdate.ini" of the game folder with every doubled backslash made single,
// else the launcher's own AutoPatch folder.
std::string AutoUpdateIniPath(const std::vector<GameRecord>& records) {
    if (records.empty() || records.front().GamePath.empty()) return ".\\AutoPatch\\AutoUpdate.ini";
    std::string path = records.front().GamePath + "\\AutoPatch\\AutoUpdate.ini";
    for (size_t at = path.find("\\\\"); at != std::string::npos; at = path.find("\\\\", at)) path.erase(at, 1);
    return path;
}

std::string UrlOrBuiltin(const char* key, const char* builtin, const std::string& ini) {
    std::string url = platform::GetPrivateProfileString("config", key, "", kUrlBuffer, ini);
    return url.empty() ? builtin : url;
}

}  // namespace

bool CGameLoadInfo::LoadAutoUpdateConfig() {
    const std::string ini = AutoUpdateIniPath(records);
    g_strDomainUrl = UrlOrBuiltin("domainurl", kBuiltinDomainUrl, ini);
    g_strSourceIp = UrlOrBuiltin("sourceip", kBuiltinSourceIp, ini);
    g_nFocusVersion = platform::GetPrivateProfileInt("update", "FocusVersion", 0, ini);
    if (g_nFocusVersion == -1) g_nFocusVersion = 0;

    return ReadScrambledFileOrBuiltin(kCaBundlePath, kCaBundleResource, kCaBundleWorkBuffer, &g_pCaBundleText);
}
