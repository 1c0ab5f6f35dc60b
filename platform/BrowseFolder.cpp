/*
 * Shows the folder chooser and blocks until it answers, while the calling thread keeps dispatching
 * its messages. The callback runs first so that it can set the folder the chooser opens on. A test
 * answerer, when one is set, replaces the chooser from that point. Otherwise the back end's
 * completion callback stores the folder in a shared Answer and posts WM_NULL, which wakes the
 * GetMessage loop so it can see that the answer has arrived.
 */
#include "platform/BrowseFolder.h"

#include <atomic>
#include <memory>
#include <mutex>

#include "platform/CodePage.h"
#include "platform/Message.h"
#include "platform/Path.h"
#include "platform/WindowBackend.h"

namespace platform {
namespace {

std::atomic<FolderBrowserAnswerer> g_answerer{nullptr};

struct Answer {
    std::mutex lock;
    bool done = false;
    std::optional<std::string> folder;
    QueueId queue = 0;
};

}  // namespace

void SetFolderBrowserAnswerer(FolderBrowserAnswerer answerer) { g_answerer = answerer; }

std::optional<std::string> BrowseForFolder(const std::string& title, BFFCALLBACK callback, LPARAM data) {
    FolderChooserSetup setup;
    if (callback != nullptr) callback(setup, BFFM_INITIALIZED, data);
    const std::string& initial = setup.Selection();
    if (FolderBrowserAnswerer answer = g_answerer.load()) return answer(title, initial);
    WindowBackend* backend = GetWindowBackend();
    // Shared ownership keeps the Answer alive for the completion callback even after this function
    // has returned early on WM_QUIT.
    auto answer = std::make_shared<Answer>();
    answer->queue = GetCurrentQueueId();
    auto done = [answer](std::optional<std::string> folder) {
        {
            std::lock_guard<std::mutex> hold(answer->lock);
            answer->folder = std::move(folder);
            answer->done = true;
        }
        // The empty message only wakes GetMessage, so the loop checks finished() again.
        PostThreadMessage(answer->queue, WM_NULL, 0, 0);
    };
    if (!backend || !backend->ShowFolderChooser(AnsiToUtf8(title), NativePath(initial), done)) return std::nullopt;
    auto finished = [&] {
        std::lock_guard<std::mutex> hold(answer->lock);
        return answer->done;
    };
    ModalLoopScope modal;
    MSG msg;
    while (!finished()) {
        // GetMessage failing means WM_QUIT was taken. It is posted again so that the loops outside
        // this modal loop also end.
        if (!GetMessage(&msg)) {
            PostQuitMessage(int(msg.wParam));
            return std::nullopt;
        }
        if (!PreTranslateChain(&msg)) DispatchMessage(&msg);
    }
    std::lock_guard<std::mutex> hold(answer->lock);
    return answer->folder;
}

}  // namespace platform
