#include "login/DlgChildLogin.h"

CDlgChildLogin::CDlgChildLogin(platform::CWnd* parent) : CDialog(IDD, parent) {}

int CDlgChildLogin::StartGame(std::string) { return 0; }

void CDlgChildLogin::SetGameRecord(std::shared_ptr<const GameRecord> record) { m_pGameRecord = std::move(record); }
