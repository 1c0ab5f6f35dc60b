#include "tests/support/Vsftpd.h"

#include <pwd.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <sstream>
#include <stdexcept>


namespace testsupport {

namespace {

// Creates the local FTP user once per machine (its home must exist: vsftpd enters it first) (useradd is safe against concurrent callers:
// a second creation fails and the user exists either way).
void EnsureLocalUser() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (!getpwnam(Vsftpd::kUser)) {
            std::string add = std::string("useradd -M -d / -s /bin/sh ") + Vsftpd::kUser +
                              " >/dev/null 2>&1";
            [[maybe_unused]] int r = std::system(add.c_str());
        }
        if (passwd* user = getpwnam(Vsftpd::kUser); user && std::string(user->pw_dir) != "/") {
            std::string home = std::string("usermod -d / ") + Vsftpd::kUser + " >/dev/null 2>&1";
            [[maybe_unused]] int r = std::system(home.c_str());
        }
        std::string pw = std::string("echo '") + Vsftpd::kUser + ":" + Vsftpd::kPassword +
                         "' | chpasswd >/dev/null 2>&1";
        [[maybe_unused]] int r = std::system(pw.c_str());
        if (!getpwnam(Vsftpd::kUser)) throw std::runtime_error("cannot create the FTP user");
    });
}

void MakeReadableByAll(const std::filesystem::path& root) {
    namespace fs = std::filesystem;
    fs::permissions(root, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        auto extra = entry.is_directory() ? fs::perms::group_exec | fs::perms::others_exec : fs::perms::none;
        fs::permissions(entry.path(), fs::perms::group_read | fs::perms::others_read | extra,
                        fs::perm_options::add);
    }
}

}  // namespace

Vsftpd::Vsftpd(std::filesystem::path root, int maxRate) : root_(std::move(root)), maxRate_(maxRate) {
    EnsureLocalUser();
    MakeReadableByAll(root_);
    std::filesystem::create_directories(state_ / "empty");
    const auto argvFor = [this](int port) {
        port_ = port;  // the configuration names it
        WriteFile(state_ / "vsftpd.conf", Config());
        return std::vector<std::string>{"/usr/sbin/vsftpd", (state_ / "vsftpd.conf").string()};
    };
    if (!StartListening(argvFor, &process_, &port_)) throw std::runtime_error("vsftpd did not start");
}

std::string Vsftpd::Config() const {
    std::ostringstream c;
    c << "listen=YES\nlisten_ipv6=NO\nbackground=NO\n"
      << "listen_address=127.0.0.1\nlisten_port=" << port_ << "\n"
      << "anonymous_enable=YES\nno_anon_password=YES\nanon_root=" << root_.string() << "\n"
      << "local_enable=YES\nlocal_root=" << root_.string() << "\n"
      << "chroot_local_user=YES\nallow_writeable_chroot=YES\n"
      << "write_enable=NO\npasv_enable=YES\npasv_address=127.0.0.1\n"
      << "secure_chroot_dir=" << (state_ / "empty").string() << "\n"
      << "seccomp_sandbox=NO\nuse_localtime=NO\n"
      << "xferlog_enable=YES\nvsftpd_log_file=" << (state_ / "vsftpd.log").string() << "\n"
      << "pam_service_name=vsftpd\n"
      << "userlist_enable=NO\ncheck_shell=NO\n"
      << "anon_max_rate=" << maxRate_ << "\nlocal_max_rate=" << maxRate_ << "\n";
    return c.str();
}

std::string Vsftpd::url(const std::string& path) const {
    return "ftp://127.0.0.1:" + std::to_string(port_) + path;
}

std::string Vsftpd::userUrl(const std::string& path) const {
    return std::string("ftp://") + kUser + ":" + kPassword + "@127.0.0.1:" + std::to_string(port_) + path;
}

std::string Vsftpd::Log() const {
    std::error_code ec;
    if (!std::filesystem::exists(state_ / "vsftpd.log", ec)) return "";
    return ReadFile(state_ / "vsftpd.log");
}

}  // namespace testsupport
