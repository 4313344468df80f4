// The account and host the process runs on.
#include <pwd.h>
#include <unistd.h>

#include <QHostInfo>
#include <QSysInfo>
#include <cerrno>
#include <ctime>
#include <string>
#include <vector>

#include "os/os.h"

namespace rt::os {

std::string accountName() {
    const uid_t uid = geteuid();
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    if (size < 1024) size = 16384;
    std::vector<char> buffer(static_cast<size_t>(size));
    passwd entry{};
    passwd* found = nullptr;
    int rc;
    while ((rc = getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found)) == ERANGE && buffer.size() < (1u << 20))
        buffer.resize(buffer.size() * 2);
    if (rc == 0 && found && found->pw_name && *found->pw_name) return found->pw_name;
    return std::to_string(uid);
}

std::string hostName() { return QSysInfo::machineHostName().toStdString(); }

std::string accountDomain() {
    auto withoutFinalDot = [](std::string s) {
        while (!s.empty() && s.back() == '.') s.pop_back();
        return s;
    };
    const std::string host = hostName();
    const size_t dot = host.find('.');
    if (dot != std::string::npos) {
        std::string domain = withoutFinalDot(host.substr(dot + 1));
        if (!domain.empty()) return domain;
    }
    std::string domain = withoutFinalDot(QHostInfo::localDomainName().toStdString());
    if (!domain.empty()) return domain;
    return dot == std::string::npos ? host : host.substr(0, dot);
}

std::string localTimestamp() {
    const std::time_t t = std::time(nullptr);
    std::tm local{};
    localtime_r(&t, &local);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &local);
    return buf;
}

}  // namespace rt::os
