// Small helpers the launcher's modules share.
#include "orbdesk_internal.h"

#include "contracts/varnik.h"
#include "symbols/session_globals.h"
#include "symbols/symbols.h"
#include "table/table.h"

namespace orbdesk {

namespace tbl = rt::table;

bool pluginTrue(const rt::Value& result) {
    return result.isArray() && result.items().size() >= 2 && rt::isTrue(result.items()[1]);
}

std::shared_ptr<rt::gui::TreeItem> itemOf(const rt::Value& v) {
    if (!v.isObject()) return nullptr;
    return std::dynamic_pointer_cast<rt::gui::TreeItem>(v.object());
}

rt::Value closureOf(std::function<void()> fn) {
    return rt::makeClosure([fn = std::move(fn)](rt::Args) {
        fn();
        return rt::Value();
    });
}

std::shared_ptr<rt::gui::AppWindow> windowOf(const rt::Value& oDlg) {
    auto w = rt::gui::partAs<rt::gui::AppWindow>(oDlg);
    return w ? w : rt::gui::appWindow();
}

void EndIfDatabaseLost(bool mayReconnect) {
    if (const tbl::Engine* engine = tbl::findEngine(rt::vars().text(rt::session::kEngineName));
        engine && !engine->connected()) {
        // A server restarted under an idle launcher: it goes on with a new connection.
        if (mayReconnect && varnik::reconnectSession()) return;
        varnik::SHOWMESS("DbLost", varnik::MessageKind::Error);
        varnik::QUITAPP();
    }
}

}  // namespace orbdesk
