#include "update/GameUpdate.h"

#include <algorithm>
#include <fstream>
#include <memory>

#include "common/GameLoadInfo.h"
#include "common/Helpers.h"
#include "download/NnExports.h"
#include "platform/Clock.h"
#include "platform/Path.h"
#include "platform/Socket.h"
#include "report/StatReporter.h"
#include "update/FastServerSelector.h"
#include "update/MyUnrar.h"
#include "update/UpdateTimings.h"

namespace {

constexpr int kUnknownVersion = 1000;
constexpr int kChainLength = 6;
constexpr int kCandidates = 1024;
constexpr int kManyPatches = 5;
constexpr std::size_t kReplyMax = 255;
constexpr int kMaxDrainReads = 64;
constexpr unsigned kProgressPeriodMs = 500;

std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// A server may end its reply with a line end or blanks; they are no part of the patch's address.
std::string WithoutTrailingBlanks(std::string text) {
    text.erase(text.find_last_not_of(" \t\r\n") + 1);
    return text;
}

// Bytes that a server sent after a query had stopped waiting must not pass for the next reply.
void DrainPending(platform::SocketHandle s) {
    char scrap[256];
    for (int i = 0; i < kMaxDrainReads && platform::WaitReadable(s, 0) == 1; ++i)
        if (platform::Recv(s, scrap, sizeof scrap) <= 0) return;
}

// Where a reply's text ends: at its line end (kept) or at a zero byte (a server that sends its text as a
// C string, terminator included); npos while neither has come.
std::size_t ReplyEnd(const std::string& text) {
    const std::size_t end = text.find_first_of(std::string("\n\0", 2));
    return end == std::string::npos || text[end] == '\0' ? end : end + 1;
}

// A reply is whole at its end. A server may end its replies with nothing: a bare READY or FAIL is
// whole as it stands, so the usual answers cost no quiet wait.
bool IsWholeReply(const std::string& text) {
    return ReplyEnd(text) != std::string::npos || text == "READY" || text == "FAIL";
}

// One reply, however the network splits it: until it is whole, the server closes the connection or
// falls quiet. At most kReplyMax bytes, all within the reply wait, which a raised stop ends; empty
// when nothing came.
std::string ReadReply(platform::SocketHandle s, const std::atomic<int>* stop) {
    std::string text;
    const platform::Tick64 deadline = platform::DeadlineAfter(UpdateTuning().replyWaitMs);
    while (text.size() < kReplyMax && !IsWholeReply(text)) {
        const std::uint32_t left = platform::MillisecondsUntil(deadline);
        const std::uint32_t wait = text.empty() ? left : std::min(left, UpdateTuning().replyQuietMs);
        if (platform::WaitReadable(s, wait, stop) != 1) break;
        char piece[kReplyMax];
        const int n = platform::Recv(s, piece, kReplyMax - text.size());
        if (n <= 0) break;
        text.append(piece, static_cast<std::size_t>(n));
    }
    const std::size_t end = ReplyEnd(text);
    if (end != std::string::npos) text.resize(end);  // what follows belongs to no reply
    return text;
}

// "%d" of the file's first token; nullopt-like false when the file cannot be opened.
bool ReadVersionFile(const std::string& gameDir, int* version) {
    std::ifstream in(platform::JoinPath(gameDir, "version.dat"));
    if (!in) return false;
    if (!(in >> *version)) *version = kUnknownVersion;
    return true;
}

// The 1,024 candidate versions: each the next number without a 4 among its last four digits.
std::unique_ptr<int[]> VersionCandidateTable(int first) {
    auto table = std::make_unique<int[]>(kCandidates);
    table[0] = first;
    for (int k = 1; k < kCandidates; ++k) {
        int t = table[k - 1] + 1;
        if (t % 10 == 4) t += 1;
        if (t % 100 >= 40 && t % 100 <= 49) t += 10;
        if (t % 1000 >= 400 && t % 1000 <= 499) t += 100;
        if (t % 10000 >= 4000 && t % 10000 <= 4999) t += 1000;
        table[k] = t;
    }
    return table;
}

}  // namespace

// The first word among UPDATE, READY and FAIL decides; an UPDATE reply names the server and the
// path as blank-separated words.
int ClassifyReply(const std::string& text, std::string* reply) {
    if (text.find("UPDATE") != std::string::npos) {
        *reply = ReplaceAll(ReplaceAll(WithoutTrailingBlanks(text), "UPDATE ", "http://"), " ", "/");
        return 1;
    }
    if (text.find("READY") != std::string::npos) {
        *reply = text;
        return 2;
    }
    if (text.find("FAIL") != std::string::npos) {
        *reply = text;
        return 0;
    }
    return -1;
}

std::string PatchFileName(const std::string& url) {
    size_t slash = url.rfind('/');
    return slash == std::string::npos ? url : url.substr(slash + 1);
}

CGameUpdate::CGameUpdate(const std::atomic<int>* stop) : m_stop(stop) {
    CFastServerSelector* selector = CFastServerSelector::GetInstance();
    if (selector->Load("") == 1) selector->GetServer(nullptr, m_stop);
}

int CGameUpdate::CheckUpdate(const std::string& gameDir, int singleQuery) {
    m_patchUrls.clear();
    CFastServerSelector* selector = CFastServerSelector::GetInstance();
    if (selector->Load(gameDir) == 1) selector->GetServer(nullptr, m_stop);
    int version = kUnknownVersion;
    if (!ReadVersionFile(gameDir, &version)) return kUpdateNoVersionFile;
    m_localVersion = version;
    int result = FindNewestVersion(gameDir, version, singleQuery);
    if (static_cast<std::uint32_t>(m_localVersion) < static_cast<std::uint32_t>(g_nFocusVersion))
        result = kUpdateBelowForced;
    return result;
}

int CGameUpdate::RecheckUpdate(const std::string& gameDir) {
    m_patchUrls.clear();
    int version = kUnknownVersion;
    if (!ReadVersionFile(gameDir, &version)) return kUpdateNoServer;
    m_localVersion = version;
    return FindNewestVersion(gameDir, version, 0);
}

int CGameUpdate::ReadLocalVersion(const std::string& gameDir) {
    int version = kUnknownVersion;
    if (!ReadVersionFile(gameDir, &version)) version = kUnknownVersion;
    m_localVersion = version;
    return version;
}

int CGameUpdate::QueryVersionServer(int version, std::string* reply) {
    CFastServerSelector* selector = CFastServerSelector::GetInstance();
    // The request and its reply stay on one connection that no other thread may reset meanwhile.
    auto lock = selector->Lock();
    const std::string request = std::to_string(version);
    ServerProbe server;
    for (int round = 0; round < UpdateTuning().maxQueryRounds && !platform::StopRaised(m_stop); ++round) {
        if (!selector->GetServer(&server, m_stop)) return kUpdateNoServer;
        if (server.socket == 0) continue;
        DrainPending(server.socket);
        platform::Send(server.socket, request.data(), request.size());
        const std::string text = ReadReply(server.socket, m_stop);
        if (platform::StopRaised(m_stop)) break;
        if (!text.empty()) return ClassifyReply(text, reply);
    }
    return kUpdateNoServer;
}

int CGameUpdate::CheckVersion(const std::string&, int version, int* newVersion, std::string* url) {
    std::string reply;
    int r = QueryVersionServer(version, &reply);
    if (r == 1) {
        *newVersion = ParseVersionFromUrl(reply);
        *url = reply;
    } else if (r == 2) {
        *newVersion = version;
    }
    return r;
}

int CGameUpdate::FindNewestVersion(const std::string& gameDir, int version, int singleQuery) {
    int r = kUpdateNoServer;
    for (int i = 0; i < kChainLength; ++i) {
        int next = version;
        std::string url;
        r = CheckVersion(gameDir, version, &next, &url);
        version = next;
        if (r == 1) {
            m_patchUrls.push_back(url);
            if (singleQuery == 1) return kUpdateAvailable;
            if (i == kChainLength - 1) SearchCandidates(gameDir, version);
            continue;
        }
        if (r == 2) m_targetVersion = next;
        if (r == 0 || r == -1) m_targetVersion = kUnknownVersion;
        if (r == -1) return kUpdateNoServer;
        break;
    }
    return m_patchUrls.size() >= kManyPatches ? kUpdateManyPatches : r;
}

// Two bisections over the candidate table; only m_targetVersion changes.
int CGameUpdate::SearchCandidates(const std::string& gameDir, int firstCandidate) {
    auto t = VersionCandidateTable(firstCandidate);
    auto ask = [&](int index) {
        int next = t[index];
        std::string url;
        return CheckVersion(gameDir, t[index], &next, &url);
    };
    int lo = 0, hi = kCandidates - 1, mid = 511;
    for (;;) {
        int r = ask(mid);
        if (r == 2) {
            m_targetVersion = t[mid];
            return r;
        }
        if (r == -1) return r;
        if (r == 0) {
            if (mid == 0 || mid >= 1022 || hi == mid) return r;
            hi = mid;
            mid = (lo + hi) / 2;
            continue;
        }
        if (mid == 0 || mid >= 1022) {
            m_targetVersion = t[mid];
            break;
        }
        if (lo == mid) break;
        lo = mid;
        mid = (lo + hi) / 2;
    }
    int low = mid;
    hi = kCandidates - 1;
    int j = (mid + kCandidates - 1) / 2;
    for (;;) {
        int r = ask(j);
        if (r == 2) {
            m_targetVersion = t[j];
            return r;
        }
        if (r == -1) return r;
        if (r == 0) {
            if (j == 0 || j >= 1022 || hi == j) return r;
            hi = j;
            j = (j + low) / 2;
        } else {
            if (j == 0 || j >= 1022) {
                m_targetVersion = t[j];
                return r;
            }
            if (low == j) return r;
            low = j;
            j = (hi + j) / 2;
        }
        if (j == 0 || j == kCandidates - 1) return r;
    }
}

int CGameUpdate::DownloadPatches(const std::string& gameDir, platform::HWND notifyWnd, int id) {
    std::string list;
    for (const std::string& url : m_patchUrls) {
        // The server names the file the patch is saved under: only a plain name may pass.
        if (!platform::IsPlainFileName(PatchFileName(url))) return 0;
        list += url + "\r\n";
        int version = ParseVersionFromUrl(list);
        CStatReporter* reporter = CStatReporter::GetInstance();
        if (!reporter->HasRecord(version)) {
            StatRecord record;
            record.id = version;
            record.cv = m_localVersion;
            reporter->AddRecord(record);
        }
    }
    std::string folder = platform::JoinPath(gameDir, "AutoPatch/update/my/" + std::to_string(id));
    return NN_Down_nn(list.c_str(), folder.c_str(), notifyWnd, id, kProgressPeriodMs);
}

int CGameUpdate::ApplyPatches(const std::string& gameDir, platform::HWND notifyWnd, int id) {
    CMyUnrar unrar(m_stop);
    unrar.Init(gameDir, notifyWnd, id);
    for (const std::string& url : m_patchUrls)
        unrar.AddArchive("AutoPatch/update/my/" + std::to_string(id) + "/" + PatchFileName(url));
    return unrar.Run();
}
