// "FRM0240", the runner's system-upgrade form: the UPGMENU right, then the newer files of the
// upgrade folder copied into the client directory with a progress bar that moves with the bytes
// copied, a closing report in a list that scrolls, and the launcher started again afterwards.
#include <QCoreApplication>
#include <QLabel>
#include <QProgressBar>
#include <algorithm>
#include <filesystem>

#include "client.h"
#include "contracts/message_ids.h"
#include "contracts/varnik.h"
#include "gui/gui.h"
#include "menumethod.h"
#include "method_internal.h"
#include "os/os.h"
#include "symbols/session_globals.h"
#include "symbols/symbols.h"
#include "upgrade.h"
#include "valuetext.h"

namespace varnik {
namespace {

namespace fs = std::filesystem;
using rt::Value;
using namespace rt::gui;

// The event a system-upgrade form posts to itself so that copying starts once the form shows.
constexpr int kUpgradeRunEvent = kUserEvent + 0x240;

// The program the launcher's upgrade command ends, and the main code it starts the runner with.
constexpr const char* kLauncherProgram = "ORBDESK.EXE";
constexpr const char* kLauncherUpgradeCode = "UPGMENU";

// The result stage of the form: its width, the room above the list (the summary line) and below
// it (the OK button), the note about the launcher, and what is left of the screen's height for
// the window's frame.
constexpr double kResultWidth = 560;
constexpr double kResultTop = 50;
constexpr double kResultBottom = 46;
constexpr double kNoteHeight = 40;
constexpr double kScreenMargin = 80;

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

// Progress steps of the bar: the bytes of all files to copy, in thousandths.
constexpr int kProgressSteps = 1000;

// Draws what has changed on the screen (the bar, the status line, a window uncovered or moved)
// while a copy runs inside a handler. Input waits for the runner's loop: Qt's own handlers only
// queue runtime events, so nothing of the program runs here.
void keepPainted() { QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents); }

// How an upgrade ended: the files copied, and those that failed with the reason.
struct UpgradeResult {
    std::vector<std::string> copied;
    std::vector<std::string> failed;  // "name: reason"
};

// Starts the launcher again for the user the runner was started for, as the launcher's upgrade
// command started the runner: user, the password through the private channel (its own place
// stays empty), language. False, with a message, when it cannot be started.
bool restartLauncher() {
    const std::string launcher = CLIENTPATH(kLauncherProgram);
    if (launcher.empty() || !rt::os::fileExists(launcher)) {
        SHOWMESS("ModuleNotFd");
        return false;
    }
    auto& vars = rt::vars();
    std::string password = GETPASSWORD();
    std::string reason;
    const std::vector<std::string> args = {vars.text(rt::session::kUser), std::string(),
                                           std::to_string(static_cast<int>(vars.number(rt::session::kLanguage)))};
    const pid_t started = rt::os::startDetached(launcher, args, std::string_view(password), &reason);
    rt::wipe(password);
    if (started < 0) {
        SHOWMESS("*UD*" + SLL("UpgRestartFailed") + "\n" + reason);
        return false;
    }
    return true;
}

// The form's second stage: what was copied and what failed, in a list that scrolls inside a window
// that fits the screen, and OK. OK (or closing the window) ends the form; after an upgrade in
// which every file was copied, the launcher is started again first when restart is true.
void showResult(const Value& form, const UpgradeResult& result, bool restart) {
    auto frame = partOf(form);
    if (!frame) return;
    delete frame->widget()->findChild<QProgressBar*>("upgradeProgress");
    frame->destroyChildren();

    const bool allCopied = result.failed.empty();
    std::vector<std::string> lines = result.copied;
    if (!allCopied) {
        // Below the files copied, a heading of their own for those that failed; the summary line
        // says it when none was copied.
        if (!lines.empty()) {
            lines.emplace_back();
            lines.push_back(SLL("UpgFailed"));
        }
        lines.insert(lines.end(), result.failed.begin(), result.failed.end());
    }
    const std::string summary = result.copied.empty() ? SLL("UpgFailed") : SLL("UpgDone");
    const std::string note = !restart ? std::string() : allCopied ? SLL("UpgRestart") : SLL("UpgNoRestart");

    // The window grows with the list up to the height of the screen; the list scrolls beyond.
    const QFontMetrics metrics(frame->widget()->font());
    const double lineHeight = metrics.height() + 4;
    const double fixed = kResultTop + kResultBottom + (note.empty() ? 0 : kNoteHeight);
    const double wanted = fixed + lineHeight * static_cast<double>(std::max<size_t>(lines.size(), 3)) + 10;
    const Size desktop = desktopSize();
    const double height = std::min(wanted, desktop.h - kScreenMargin);
    const double width = std::min<double>(kResultWidth, desktop.w - 20);
    auto window = appWindow();
    Rect g = window->geometry();
    g.w = width;
    g.h = height;
    window->setGeometry(g);
    window->centreOn({0, 0, desktop.w, desktop.h});
    frame->setGeometry({5, 5, width - 10, height - 10});

    const double inner = height - 10;
    const double listBottom = kResultBottom + (note.empty() ? 0 : kNoteHeight);
    NEWXBPBEGIN(form);
    NEWLABEL(Value(kUpgStatusId), rt::pairOf(15, inner - 44), rt::pairOf(width - 50, 22), Value(summary));
    const Value list = NEWLISTBOX(Value(kUpgListId), rt::pairOf(15, listBottom),
                                  rt::pairOf(width - 40, inner - kResultTop - listBottom), Value());
    if (!note.empty())
        NEWLABEL(Value(kUpgNoteId), rt::pairOf(15, kResultBottom + 4), rt::pairOf(width - 40, kNoteHeight - 6),
                 Value(note));
    auto finish = [form, restart, allCopied] {
        auto f = partOf(form);
        if (!f || f->isDestroyed()) return;
        if (restart && allCopied) restartLauncher();
        f->destroy();
    };
    NEWBUTTON(Value(kUpgOkId), rt::pairOf((width - 10 - 90) / 2, 10), rt::pairOf(90, 26), Value(SLL("UpgClose")),
              rt::makeClosure([finish](rt::Args) {
                  finish();
                  return Value();
              }));
    NEWXBPEND();
    if (auto box = partAs<ListBox>(list))
        for (const std::string& line : lines) box->append(line);
    if (auto note_ = findPart(frame, kUpgNoteId))
        if (auto* label = qobject_cast<QLabel*>(note_->widget())) label->setWordWrap(true);
    // Closing the window ends the form as OK does.
    window->setCloseHandler([finish](const Event&) { finish(); });
    if (auto ok = findPart(frame, kUpgOkId)) ok->setFocus();
}

void runUpgrade(const Value& form, const std::string& upgradeDir, bool restart) {
    auto frame = partOf(form);
    if (!frame) return;
    const std::vector<std::string> files = upgradeCandidates(upgradeDir);
    auto* bar = frame->widget() ? frame->widget()->findChild<QProgressBar*>("upgradeProgress") : nullptr;
    auto status = partAs<Label>(GETOBJECTXBP(form, Value(kUpgStatusId)));

    // The bar counts bytes, so that one large file moves it as much as many small ones.
    std::vector<std::uint64_t> sizes;
    std::uint64_t total = 0;
    for (const std::string& name : files) {
        std::error_code ec;
        const std::uintmax_t size = fs::file_size(fs::path(upgradeDir) / name, ec);
        sizes.push_back(ec ? 0 : static_cast<std::uint64_t>(size));
        total += sizes.back();
    }
    if (bar) {
        bar->setRange(0, kProgressSteps);
        bar->setValue(0);
    }
    std::uint64_t before = 0;  // the bytes of the files already done
    auto showProgress = [&](std::uint64_t bytes, size_t filesDone) {
        const double share = total > 0 ? static_cast<double>(bytes) / static_cast<double>(total)
                                       : static_cast<double>(filesDone) / static_cast<double>(files.size());
        const int step = std::clamp(static_cast<int>(share * kProgressSteps), 0, kProgressSteps);
        if (bar && bar->value() != step) {
            bar->setValue(step);
            keepPainted();
        }
    };
    keepPainted();

    UpgradeResult result;
    // The folder is looked at again now that copying starts: when it has become unsafe since the
    // form opened, nothing is copied and the report names what is wrong.
    const std::vector<UpgradeRefusal> refusals = upgradeRefusals(upgradeDir);
    if (!refusals.empty()) {
        for (const UpgradeRefusal& r : refusals) result.failed.push_back(r.path + ": " + SLL(r.reason));
        showResult(form, result, restart);
        return;
    }
    for (size_t i = 0; i < files.size(); ++i) {
        const std::string& name = files[i];
        if (status) status->setText(std::to_string(i + 1) + " / " + std::to_string(files.size()) + ":  " + name);
        keepPainted();
        // The copy carries the source's time, so the comparison of the next run is between the
        // two versions, not with the moment of copying.
        std::string reason;
        if (upgradeFile(upgradeDir, name, &reason,
                        [&](std::uint64_t copied, std::uint64_t) { showProgress(before + copied, i); }))
            result.copied.push_back(name);
        else
            result.failed.push_back(name + ": " + reason);
        before += sizes[i];
        showProgress(before, i + 1);
    }
    showResult(form, result, restart);
}

}  // namespace

bool SystemUpgrade(const std::vector<Value>& values, const Value&) {
    if (!mayUpgrade(rt::vars().text(rt::session::kUser))) {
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
    // A folder or file that other accounts may change, or a link, could bring in their programs:
    // the upgrade copies nothing and names them.
    if (const std::vector<UpgradeRefusal> refusals = upgradeRefusals(dir); !refusals.empty()) {
        SHOWMESS("UpgUnsafe", MessageKind::Error, upgradeRefusalText(refusals));
        return false;
    }
    const std::vector<std::string> files = upgradeCandidates(dir);
    if (files.empty()) {
        SHOWMESS("UpgNothing");
        return false;
    }
    const Value form = openMethodForm(kUpgFormId, SLL(msg::kSystemUpgrade), 440, 150);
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
    // Started by the launcher's upgrade command (which ends the launcher), the runner starts the
    // launcher again once every file is in place.
    const bool restart = rt::text::upper(rt::text::trim(values.size() > 5 ? argumentText(values[5]) : std::string())) ==
                         kLauncherUpgradeCode;
    // Copying starts from the runner's loop, once the form is on the screen.
    frame->setHandler(kUpgradeRunEvent, [form, dir, restart](const Event&) { runUpgrade(form, dir, restart); });
    postEvent(kUpgradeRunEvent, {}, {}, frame);
    return true;
}

}  // namespace varnik
