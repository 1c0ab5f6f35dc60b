// The program's entry: the process settings that must come before any thread, the self-update
// watcher, the statistics hook of the raw downloader, then the application's start-up road.
#include <gtk/gtk.h>

#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "common/SkinSettings.h"
#include "download/DownBase.h"
#include "platform/Message.h"
#include "platform/Termination.h"
#include "platform/WindowDialog.h"
#include "platform/window/GtkBackend.h"
#include "report/LaunchEvent.h"
#include "report/StatReporter.h"
#include "shell/YwSafeLoginApp.h"
#include "shell/YwSafeLoginDlg.h"
#include "update/Update.h"

namespace {

void RecordDownloadSize(int id, std::uint64_t bytes) {
    CStatReporter::GetInstance()->UpdateRecord(id, kStatOneVersion, kStatSize, 0, bytes, 0, 0);
}

// The signals that ask the launcher to end; each closes it in order, as the window's close does.
// SIGHUP comes when the terminal that started it closes or the player logs out.
constexpr int kTerminationSignals[] = {SIGTERM, SIGINT, SIGHUP};

// Only a flag and a note to the watch: the main window notices it and closes in order, and a wait
// that blocks its thread (the login wait) ends at the note.
extern "C" void OnTerminationSignal(int) {
    g_bTerminationRequested = 1;
    platform::NoteTerminationSignal();
}

// On the watch's thread. Before the main window is up (or once it is gone) no window closes the
// launcher, so the box of the start-up still open ends here: every message loop is ended, and the
// start-up returns. The main window closes itself in order (its workers first).
void EndLoopsWithoutMainWindow() {
    if (platform::AfxGetMainWnd() == nullptr) platform::PostQuitMessageToAllThreads(0);
}

// Like the layer's other settings (VORN_REGISTRY_ROOT, VORN_DRIVE_C), VORN_EVENT_ENDPOINT keeps an
// installation of the tests or the demo on this machine: launch events go to that address instead
// of the operator's event service.
void UseEventEndpointSetting() {
    const char* endpoint = std::getenv("VORN_EVENT_ENDPOINT");
    if (endpoint == nullptr || *endpoint == '\0') return;
    LaunchEventSettings settings = GetLaunchEventSettings();
    settings.endpoint = endpoint;
    SetLaunchEventSettings(settings);
}

}  // namespace

int main() {
    // Archive item names are read as UTF-8 text; GTK must not replace the locale (progress texts
    // keep a '.' as their decimal point).
    std::setlocale(LC_CTYPE, "C.UTF-8");
    gtk_disable_setlocale();
    // This thread's queue exists before any signal can be noted: a quit posted before the start-up's
    // box opens still ends that box.
    platform::GetCurrentQueueId();
    platform::TerminationWatch terminationWatch(EndLoopsWithoutMainWindow);
    for (int signal : kTerminationSignals) {
        // A hang-up ignored at start (nohup) stays ignored: the player asked the launcher to outlive
        // the terminal.
        if (signal == SIGHUP && platform::SignalIgnored(signal)) continue;
        std::signal(signal, OnTerminationSignal);
    }
    // The skin's large background decodes while GTK starts.
    SkinImagesPrefetch skinImages;

    UseEventEndpointSetting();
    static CUpdate selfUpdate;
    SetNnSizeRecorder(RecordDownloadSize);
    std::unique_ptr<platform::GtkBackend> display = platform::GtkBackend::Start();
    if (!display) {
        std::fprintf(stderr, "vorn: no display can be opened\n");
        return 1;
    }
    CYwSafeLoginApp app;
    app.InitInstance();
    SetNnSizeRecorder(nullptr);
    return 0;
}
