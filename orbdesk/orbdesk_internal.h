// Small helpers the launcher's modules share: plug-in results, tree items and closures of values,
// the main window of a value, and the end of a session whose database is gone.
#pragma once

#include <functional>
#include <memory>

#include "gui/gui.h"
#include "value/value.h"

namespace orbdesk {

// Element 2 of a plug-in call's result: the called function's result.
bool pluginTrue(const rt::Value& result);

// The tree item a value holds; null when it holds none.
std::shared_ptr<rt::gui::TreeItem> itemOf(const rt::Value& v);

// A closure value that runs `fn` and gives nil.
rt::Value closureOf(std::function<void()> fn);

// The application window `oDlg` names; the application's window when it names none.
std::shared_ptr<rt::gui::AppWindow> windowOf(const rt::Value& oDlg);

// The database gone from under the launcher (its file removed or replaced, the server ending the
// connection or not answering within its bound): every change from now on would be lost, so say
// so and end (rt::QuitApp), writing nothing more. Does nothing while the database is there. With
// mayReconnect (between two events, where nothing is half done) a lost server connection is made
// again first (varnik::reconnectSession) and the launcher goes on when that works.
void EndIfDatabaseLost(bool mayReconnect = false);

}  // namespace orbdesk
