#pragma once
// The resource-download manager: makes the tasks and deletes them.
#include <vector>

#include "update/JxResDownload.h"

namespace JxDownloadManage {

class CPackDownloadManage : public IJxDownloadManage {
public:
    IJxDownloadTask* CreateTask() override;
    void ReleaseTasks() override;
    void Release() override;
    // Frees the list only; ReleaseTasks deletes the tasks.
    ~CPackDownloadManage() override = default;

    std::vector<IJxDownloadTask*> m_tasks;
    IJxDownloadTask* m_pLastTask = nullptr;
};

}  // namespace JxDownloadManage

// The manager that CreateJxResDown made last; null at start and after Release.
extern JxDownloadManage::CPackDownloadManage* g_pPackDownloadManage;
