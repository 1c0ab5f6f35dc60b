#include "update/Update.h"

#include <cstring>

#include "common/Helpers.h"
#include "platform/Clock.h"
#include "platform/Module.h"
#include "platform/Path.h"
#include "platform/Process.h"
#include "platform/Thread.h"
#include "update/UpdateTimings.h"

namespace {

constexpr std::size_t kPiece = 5;            // the updater's output is read in pieces of 5 bytes
constexpr std::uint32_t kStopCheckMs = 100;  // how soon the reader notices that it should stop

}  // namespace

bool CUpdate::StartedAsItself(const std::vector<std::string>& commandLine, const std::string& programPath) {
    if (commandLine.size() != 1) return false;
    const std::string& started = commandLine[0];
    if (started == programPath) return true;
    // A link to the program (a menu entry in another folder, a linked install folder) starts the
    // program itself.
    if (platform::PathIsRelative(started)) return false;
    const std::string resolved = platform::GetFinalPathName(started);
    return !resolved.empty() && resolved == platform::GetFinalPathName(programPath);
}

CUpdate::CUpdate() {
    std::string self = platform::GetModuleFileName();
    if (StartedAsItself(platform::GetCommandLineArgs(), self)) return;
    platform::ProcessStart start(platform::JoinPath(platform::ParentPath(self), platform::ProgramFileName("Update.exe")));
    start.pipeStdin = true;
    start.pipeStdout = true;
    start.ownSession = true;  // it runs on once the launcher has left, to replace its files
    m_started = true;
    m_updater = platform::Process::Start(start);
    m_reader = std::make_unique<platform::Thread>([this] { ReadPipeThread(); });
}

CUpdate::~CUpdate() {
    m_stop = true;
    m_reader.reset();
}

void CUpdate::ReadPipeThread() {
    if (!m_updater) return;  // nothing to read: the updater did not start
    platform::PipeEnd& out = m_updater->Stdout();
    while (!m_stop) {
        if (!out.WaitReadable(kStopCheckMs)) continue;
        // Five bytes and a terminator that no read overwrites.
        char piece[kPiece + 1] = {};
        if (out.Read(piece, kPiece) <= 0) return;
        if (std::strcmp(piece, "Quit") == 0) {
            m_updater->Stdin().Close();
            out.Close();
            KillP2PProcess();
            platform::TerminateSelf(0);
            return;
        }
        platform::Sleep(UpdateTuning().updaterReadPauseMs);
    }
}
