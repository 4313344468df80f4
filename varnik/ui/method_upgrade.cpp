// "FRM0240", the runner's system-upgrade form: the UPGMENU right, then the newer files of the
// upgrade folder copied into the client directory with a progress bar and a closing report.
#include <QProgressBar>
#include <filesystem>

#include "client.h"
#include "contracts/varnik.h"
#include "gui/gui.h"
#include "menumethod.h"
#include "method_internal.h"
#include "os/os.h"
#include "symbols/symbols.h"
#include "upgrade.h"

namespace varnik {
namespace {

namespace fs = std::filesystem;
using rt::Value;
using namespace rt::gui;

// The event a system-upgrade form posts to itself so that copying starts once the form shows.
constexpr int kUpgradeRunEvent = kUserEvent + 0x240;

// The right to the system upgrade: a rights record (user, "UPGMENU") in SECUREM whose access
// level reaches what PRGCTLM requires of "FRM0240" (nothing required without a record there).
bool mayUpgrade(const std::string& user) {
    rt::table::Engine* engine = sessionEngine();
    if (!engine) return false;
    try {
        const std::string wanted = rt::text::upper(rt::text::trim(user));
        auto rights = engine->open("SECUREM", false, kLockAttempts);
        bool found = false;
        double access = 0;
        for (rights->goTop(); !rights->eof(); rights->skip(1)) {
            if (rt::text::upper(rt::text::trim(rights->get("USERID").text())) == wanted &&
                rt::text::upper(rt::text::trim(rights->get("PROGRAM").text())) == "UPGMENU") {
                found = true;
                access = rights->get("ACCESS").toNumber();
                break;
            }
        }
        if (!found) return false;
        if (!engine->exists("PRGCTLM")) return true;
        auto control = engine->open("PRGCTLM", false, kLockAttempts);
        for (control->goTop(); !control->eof(); control->skip(1))
            if (rt::text::trim(control->get("PROGRAM").text()) == kSystemUpgradeMethod)
                return access >= control->get("ACCESS").toNumber();
        return true;
    } catch (const rt::Error&) {
        return false;
    }
}

void runUpgrade(const Value& form, const std::string& upgradeDir) {
    auto frame = partOf(form);
    if (!frame) return;
    const std::vector<std::string> files = upgradeCandidates(upgradeDir);
    auto* bar = frame->widget() ? frame->widget()->findChild<QProgressBar*>("upgradeProgress") : nullptr;
    if (bar) {
        bar->setRange(0, static_cast<int>(files.size()));
        bar->setValue(0);
    }
    std::string copied, failed;
    int done = 0;
    for (const std::string& name : files) {
        const fs::path from = fs::path(upgradeDir) / name;
        const fs::path to = clientDir() / name;
        std::string reason;
        if (rt::os::copyFile(from.string(), to.string(), &reason)) {
            // The copy carries the source's time, so the comparison of the next run is between
            // the two versions, not with the moment of copying.
            std::error_code ec;
            fs::last_write_time(to, fs::last_write_time(from, ec), ec);
            copied += "\n" + name;
        } else {
            failed += "\n" + name + ": " + reason;
        }
        if (bar) bar->setValue(++done);
        frame->repaint();
    }
    std::string report = copied.empty() ? std::string() : SLL("UpgDone") + copied;
    if (!failed.empty()) report += (report.empty() ? "" : "\n\n") + SLL("UpgFailed") + failed;
    SHOWMESS("*UD*" + report);
    frame->destroy();
}

}  // namespace

bool SystemUpgrade(const std::vector<Value>&, const Value&) {
    if (!mayUpgrade(rt::vars().text("ZZUSER"))) {
        SHOWMESS("UpgNoRight", MessageKind::Warning);
        return false;
    }
    const std::string dir = rt::text::trim(GETCFG(kUpgradeDirKey));
    if (dir.empty()) {
        SHOWMESS("UpgNoDir", MessageKind::Error);
        return false;
    }
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) {
        SHOWMESS("UpgDirMissing", MessageKind::Error, dir);
        return false;
    }
    const std::vector<std::string> files = upgradeCandidates(dir);
    if (files.empty()) {
        SHOWMESS("UpgNothing");
        return false;
    }
    const Value form = openMethodForm(kUpgFormId, SLL("L004662A"), 440, 150);
    auto frame = partOf(form);
    NEWXBPBEGIN(form);
    NEWLABEL(Value(kUpgStatusId), rt::pairOf(15, 75), rt::pairOf(390, 22),
             Value(SLL("UpgCopying") + " " + std::to_string(files.size())));
    NEWXBPEND();
    auto* bar = new QProgressBar(frame->widget());
    bar->setObjectName("upgradeProgress");
    bar->setRange(0, static_cast<int>(files.size()));
    bar->setValue(0);
    bar->setGeometry(15, frame->widget()->height() - 45 - 24, 390, 24);
    bar->show();
    // Copying starts from the runner's loop, once the form is on the screen.
    frame->setHandler(kUpgradeRunEvent, [form, dir](const Event&) { runUpgrade(form, dir); });
    postEvent(kUpgradeRunEvent, {}, {}, frame);
    return true;
}

}  // namespace varnik
