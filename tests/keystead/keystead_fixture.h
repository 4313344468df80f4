// The fixture of Keystead's tests: a temporary client directory (the built plug-ins and message
// catalogue linked in, its own site key made on first use), the idle clock driven by the test, and
// a dialog hook that answers file dialogs with prepared names, the quit question with a prepared
// answer and records every dialog asked for.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QAbstractButton>
#include <QLineEdit>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "client.h"
#include "config.h"
#include "contracts/varnik.h"
#include "crypto.h"
#include "gui/gui.h"
#include "keystead.h"
#include "symbols/symbols.h"
#include "client_dir.h"
#include "test_files.h"

namespace keystead_test {

namespace fs = std::filesystem;
using rt::Value;

using Entries = std::vector<std::pair<std::string, std::string>>;

using testutil::readFile;

class KeysteadTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = testutil::makeClientDir("keystead");
        ASSERT_FALSE(dir_.empty());
        unsetenv(varnik::kSiteKeyVariable);  // the client directory's own site.key
        varnik::init();
        keystead::registerRoutines();
        rt::vars().clear();
        rt::vars().set("ZZLANG", Value(0));
        keystead::setIdleClock([this] { return now_; });
        rt::gui::setDialogHook([this](const rt::gui::DialogRequest& r) -> std::optional<Value> {
            asked_.push_back(r);
            switch (r.kind) {
                case rt::gui::DialogKind::OpenFile:
                case rt::gui::DialogKind::SaveFile: {
                    if (files_.empty()) return Value();
                    std::string f = files_.front();
                    files_.pop_front();
                    return Value(f);
                }
                case rt::gui::DialogKind::Confirm: return Value(answerYes_);
                case rt::gui::DialogKind::Message:
                case rt::gui::DialogKind::Notice: return Value(true);
            }
            return Value(true);
        });
        // The application window is one per process: give it back its first state. It is shown
        // first, so that the platform's placing of a window shown for the first time does not
        // move it after the test has placed it.
        auto window = rt::gui::appWindow();
        window->show();
        window->clear();
        window->setBorder(rt::gui::AppWindow::Border::Sizeable);
        window->setMinimumSize({0, 0});
        window->setMaximumSize({QWIDGETSIZE_MAX, QWIDGETSIZE_MAX});
        window->setGeometry(kOldRect);
        window->setTitle("");
        rt::gui::discardEvents();
    }

    void TearDown() override {
        rt::gui::setDialogHook({});
        keystead::setIdleClock({});
        varnik::quitChannel()->setCargo("");
        rt::gui::discardEvents();
        rt::gui::appWindow()->clear();
        unsetenv(varnik::kClientDirVariable);
        fs::remove_all(dir_);
    }

    static constexpr rt::gui::Rect kOldRect{100, 100, 640, 480};

    fs::path clientFile() const { return dir_ / "SysCFG.Dat"; }

    // Writes entries in their stored forms: text as given.
    void writeCfg(const Entries& entries, const fs::path& file) {
        ASSERT_TRUE(varnik::saveCfg(entries, file.string()));
    }
    void writeCfg(const Entries& entries) { writeCfg(entries, clientFile()); }

    // A client configuration with own user, system user and an entry of another program.
    void writeTypicalClientCfg(const std::string& flag = "0") {
        writeCfg({{"FS_HOST", varnik::ENCODE("db.example", 4)},
                  {"FS_SOURCE", varnik::ENCODE("ERPDATA", 4)},
                  {"FS_UID", varnik::ENCODE("own", 4)},
                  {"FS_PWD", varnik::ENCODE("own-secret", 2)},
                  {"DEFA_FSUSER_YN", flag},
                  {"SYSUSER_UID", varnik::ENCODE("sysuser", 4)},
                  {"SYSUSER_PWD", varnik::ENCODE("sys-secret", 2)},
                  {"LANGUAGE", "0"}});
    }

    std::string raw(const std::string& key, const fs::path& file) const { return varnik::getCfg(key, file.string()); }
    std::string raw(const std::string& key) const { return raw(key, clientFile()); }
    std::string decoded(const std::string& key, int mode, const fs::path& file) const {
        return varnik::decode(raw(key, file), mode);
    }
    std::string decoded(const std::string& key, int mode) const { return decoded(key, mode, clientFile()); }

    Value build() { return keystead::BuildCfgWindow(); }

    std::shared_ptr<rt::gui::Part> part(int id) const { return rt::gui::findPart(rt::gui::appWindow(), id); }
    std::string text(int id) const {
        auto p = part(id);
        return p ? p->value().toText() : std::string("<missing>");
    }
    bool checked() const {
        auto p = part(keystead::kCheckDefaultUser);
        return p && p->value().isLogical() && p->value().logical();
    }
    bool enabled(int id) const { return part(id) && part(id)->isEnabled(); }
    void setBox(int id, const std::string& value) {
        varnik::SETDATAXBP(rt::gui::toValue(rt::gui::appWindow()), Value(id), Value(value));
    }

    // Clicks a button or the check box as the user would and lets the program's loop handle it.
    void click(int id) {
        ASSERT_TRUE(part(id)) << "no control " << id;
        auto* button = qobject_cast<QAbstractButton*>(part(id)->widget());
        ASSERT_NE(button, nullptr) << id;
        button->click();
        const Value oDlg = rt::gui::toValue(rt::gui::appWindow());
        ASSERT_TRUE(keystead::EventLoopPass(oDlg)) << "no event for " << id;
    }

    // The texts of the message boxes shown so far.
    std::vector<std::string> messages() const {
        std::vector<std::string> m;
        for (const auto& r : asked_)
            if (r.kind == rt::gui::DialogKind::Message)
                m.push_back(r.detail.empty() ? r.text : r.text + "\n" + r.detail);
        return m;
    }
    int asked(rt::gui::DialogKind kind) const {
        int n = 0;
        for (const auto& r : asked_) n += r.kind == kind;
        return n;
    }

    fs::path dir_;
    double now_ = 1000;
    bool answerYes_ = true;
    std::deque<std::string> files_;
    std::vector<rt::gui::DialogRequest> asked_;
};

}  // namespace keystead_test
