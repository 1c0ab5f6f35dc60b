// Download addresses from the configuration, the check list and server replies: the URL list of
// the raw downloader, the protocol, the HTTP and FTP splits, and the form shown in diagnostics.
#include <cstring>
#include <string>

#include "download/DownNN.h"
#include "download/FtpClient.h"
#include "download/RawHttp.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

void SplitHttp(const std::string& url) {
    char host[kUrlBufferSize], path[kUrlBufferSize];
    int port = 0;
    if (SplitUrl(url.c_str(), host, &port, path) != 0) return;
    fuzz::Check(std::strlen(host) < kUrlBufferSize && std::strlen(path) < kUrlBufferSize, "split text too long");
    fuzz::Check(UrlBytesAllowed(host) && UrlBytesAllowed(path), "a control byte in a split text");
}

// A password given in an FTP address never shows in its diagnostic form.
void SplitFtp(const std::string& url) {
    std::string host, path, user, password;
    int port = 0;
    if (JudgeProtocol(url.c_str()) != 2 || SplitFtpUrl(url.c_str(), &host, &port, &path, &user, &password) != 0) return;
    fuzz::Check(!path.empty() && path[0] == '/', "an FTP path that does not start with '/'");
    const std::string authority = url.substr(6, url.find('/', 6) - 6);
    const std::size_t at = authority.find('@');
    // The diagnostic form's own "***" is no password shown.
    if (at == std::string::npos || authority.find(':') > at || password.empty() || password == "***") return;
    const std::string shown = UrlWithoutPassword(url);
    const std::string login = shown.substr(0, shown.find('@', 6));
    fuzz::Check(login.size() < password.size() + 1 || login.substr(login.size() - password.size() - 1) != ":" + password,
                "a password shown", shown);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(fuzz::AsText(data, size));
    const std::string url = input.substr(0, input.find('\0'));
    fuzz::Check(JudgeProtocol(url.c_str()) >= 0 && JudgeProtocol(url.c_str()) <= 2, "unknown protocol");
    SplitHttp(url);
    SplitFtp(url);
    for (const NnListLine& line : NnSplitList(url)) {
        fuzz::Check(line.text.find("\r\n") == std::string::npos, "a list line holding a line break");
        SplitHttp(line.text);
        SplitFtp(line.text);
    }
    return 0;
}
