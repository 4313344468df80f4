// The log-on register (LOGONREG): a record per log-on with host, program, user, log-in id and the
// times of log-on and log-off.
#include <ctime>
#include <map>
#include <mutex>

#include "contracts/varnik.h"
#include "symbols/symbols.h"
#include "table/table.h"

namespace varnik {
namespace {

constexpr const char* kRegisterTable = "LOGONREG";

// The log-ons this process has registered: log-in id -> record number.
struct Registered {
    std::mutex mutex;
    std::map<std::string, int64_t> records;
};

Registered& registered() {
    static Registered r;
    return r;
}

std::string now() {
    const std::time_t t = std::time(nullptr);
    std::tm local{};
    localtime_r(&t, &local);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &local);
    return buf;
}

// The log-on register of the session's engine, opened outside the work areas so that no
// program's current work area or record position changes; nullptr when it cannot be opened.
std::unique_ptr<rt::table::Table> openRegister() {
    rt::table::Engine* engine = rt::table::findEngine(rt::vars().text("ZZDBE_NAME"));
    if (!engine || !engine->connected()) return nullptr;
    try {
        return engine->open(kRegisterTable, false, 5);
    } catch (const rt::Error&) {
        return nullptr;
    }
}

}  // namespace

bool APP_ENTER(std::string_view host, std::string_view program, std::string_view user, std::string_view logId) {
    auto reg = openRegister();
    if (!reg) return false;
    try {
        if (!reg->append()) {
            SHOWWRITEERR(std::string(kRegisterTable) + ": " + reg->lastError());
            return false;
        }
        reg->put("LOGINID", rt::Value(rt::text::trim(logId)));
        reg->put("HOST", rt::Value(rt::text::trim(host)));
        reg->put("PROGRAM", rt::Value(rt::text::trim(program)));
        reg->put("USERID", rt::Value(rt::text::trim(user)));
        reg->put("LOGON", rt::Value(now()));
        reg->commit();
        const int64_t recno = reg->recno();
        reg->unlock();
        std::lock_guard lock(registered().mutex);
        registered().records[rt::text::trim(logId)] = recno;
        return true;
    } catch (const rt::Error& e) {
        SHOWWRITEERR(std::string(kRegisterTable) + ": " + e.what());
        return false;
    }
}

bool APP_EXIT(std::string_view logId) {
    const std::string id = rt::text::trim(logId);
    if (id.empty()) return false;
    auto reg = openRegister();
    if (!reg) return false;
    try {
        int64_t recno = 0;
        {
            std::lock_guard lock(registered().mutex);
            auto it = registered().records.find(id);
            if (it != registered().records.end()) recno = it->second;
        }
        if (recno == 0) {
            // Not registered by this process: the latest open log-on with that id.
            for (reg->goTop(); !reg->eof(); reg->skip(1))
                if (rt::text::trim(reg->get("LOGINID").text()) == id &&
                    rt::text::trim(reg->get("LOGOFF").text()).empty())
                    recno = reg->recno();
        }
        if (recno == 0) return false;
        reg->goTo(recno);
        if (reg->eof() || !reg->lock(recno, 5)) return false;
        reg->put("LOGOFF", rt::Value(now()));
        reg->commit();
        reg->unlock();
        std::lock_guard lock(registered().mutex);
        registered().records.erase(id);
        return true;
    } catch (const rt::Error& e) {
        SHOWWRITEERR(std::string(kRegisterTable) + ": " + e.what());
        return false;
    }
}

}  // namespace varnik
