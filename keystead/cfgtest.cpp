// Trying the connection the window describes (CFG_TEST): the engine and database the programs
// would open with these settings, connected and closed again at once.
#include <QApplication>

#include "contracts/varnik.h"
#include "keystead.h"
#include "os/os.h"
#include "symbols/symbols.h"
#include "table/connect.h"

namespace keystead {

using rt::Value;

namespace {

// The databases the session plug-in opens when the data source box is empty.
constexpr const char* kDefaultDatabaseFile = "orbdesk.db";
constexpr const char* kDefaultServerDatabase = "orbdesk";
// A table every database of the system holds: the users the programs log on.
constexpr const char* kUserTable = "USERFLM";

std::string boxValue(const Value& oDlg, int id) {
    const Value v = varnik::GETDATAXBP(oDlg, Value(id));
    return v.isText() ? rt::text::trim(v.text()) : std::string();
}

// Shows the wait cursor while the connection is tried (a server that does not answer takes up to
// the connect time-out).
class WaitCursor {
public:
    WaitCursor() {
        if (qobject_cast<QApplication*>(QCoreApplication::instance())) {
            QApplication::setOverrideCursor(Qt::WaitCursor);
            on_ = true;
        }
    }
    ~WaitCursor() {
        if (on_) QApplication::restoreOverrideCursor();
    }
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;

private:
    bool on_ = false;
};

}  // namespace

void CFG_TEST(const Value& oDlg) {
    const std::string host = boxValue(oDlg, kBoxHost);
    const std::string source = boxValue(oDlg, kBoxSource);
    rt::table::EngineSpec spec;
    std::string where;  // what was tried, for the message
    if (host.empty()) {
        spec.engine = rt::table::kSqliteEngineName;
        spec.file = source.empty() ? varnik::CLIENTPATH(kDefaultDatabaseFile) : source;
        where = spec.file;
        if (!rt::os::fileExists(spec.file)) {
            varnik::SHOWMESS("*UD*" + varnik::SLL("CfgTestNoFile") + "\n" + where);
            return;
        }
    } else {
        spec.engine = rt::table::kPgsqlEngineName;
        rt::table::ServerConnection& server = spec.server;
        server.host = host;
        server.database = source.empty() ? std::string(kDefaultServerDatabase) : source;
        server.user = boxValue(oDlg, kBoxUser);
        server.password = boxValue(oDlg, kBoxPassword);
        const Value verified = varnik::GETDATAXBP(oDlg, Value(kCheckTls));
        if (verified.isLogical() && verified.logical()) {
            server.tlsMode = "verify-full";
            server.tlsRootCert = varnik::tlsAuthorityFile(boxValue(oDlg, kBoxTlsCa));
            server.channelBinding = "require";  // as the programs connect (KVEX0010)
        }
        where = (server.user.empty() ? std::string() : server.user + "@") + host + "/" + server.database;
    }

    std::string error;
    rt::table::ConnectFailure failure = rt::table::ConnectFailure::Other;
    bool works = false, hasTables = false;
    {
        WaitCursor wait;
        rt::table::Engine* engine = rt::table::connectEngine(spec, false, &error, &failure);
        works = engine != nullptr;
        if (works) {
            try {
                hasTables = engine->exists(kUserTable);
            } catch (const rt::Error& e) {
                works = false;
                error = e.what();
            }
        }
        // The connection is not kept: the tool opens no database of its own.
        rt::table::disconnectEngine(spec.engine);
    }
    rt::wipe(spec.server.password);

    if (!works && failure == rt::table::ConnectFailure::SecureLink)
        varnik::SHOWMESS("*UD*" + varnik::SLL("DbTlsRefused") + "\n" + where + "\n" + error);
    else if (!works)
        varnik::SHOWMESS("*UD*" + varnik::SLL("CfgTestFailed") + "\n" + where + "\n" + error);
    else if (!hasTables)
        varnik::SHOWMESS("*UD*" + varnik::SLL("CfgTestNoTables") + "\n" + where);
    else
        varnik::SHOWMESS("*UD*" + varnik::SLL("CfgTestOk") + "\n" + where);
}

}  // namespace keystead
