/*
 * Creates the manager through an exported C function and keeps it in g_pPackDownloadManage; the
 * manager makes CResDownloadTask objects, lists each and remembers the last, and ReleaseTasks
 * deletes every listed task as that type.
 */
#include "update/PackDownloadManage.h"

#include "update/ResDownloadTask.h"

JxDownloadManage::CPackDownloadManage* g_pPackDownloadManage = nullptr;

extern "C" IJxDownloadManage* CreateJxResDown() {
    g_pPackDownloadManage = new JxDownloadManage::CPackDownloadManage;
    return g_pPackDownloadManage;
}

namespace JxDownloadManage {

IJxDownloadTask* CPackDownloadManage::CreateTask() {
    auto* task = new JxResDownloadTask::CResDownloadTask;
    m_tasks.push_back(task);
    m_pLastTask = task;
    return task;
}

void CPackDownloadManage::ReleaseTasks() {
    for (IJxDownloadTask* task : m_tasks) delete static_cast<JxResDownloadTask::CResDownloadTask*>(task);
    m_tasks.clear();
    m_pLastTask = nullptr;
}

// Does nothing when no manager exists; afterwards CreateJxResDown must run before the global is
// used again.
void CPackDownloadManage::Release() {
    if (!g_pPackDownloadManage) return;
    delete g_pPackDownloadManage;
    g_pPackDownloadManage = nullptr;
}

}  // namespace JxDownloadManage
