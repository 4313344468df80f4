// The shortcut store: reading, adding and removing a user's shortcut records in USERMENU.
#include "rules/shortcut_store.h"

#include "contracts/engine_ops.h"
#include "contracts/varnik.h"
#include "rules/extmark.h"
#include "rules/menu.h"
#include "rules/menu_search.h"
#include "symbols/session_globals.h"
#include "symbols/symbols.h"
#include "table/table.h"

namespace orbdesk {

namespace tbl = rt::table;
using rt::Value;

namespace {

constexpr int kLockAttempts = 5;

std::string trimmed(const tbl::Table& t, const std::string& field) { return rt::text::trim(t.get(field).text()); }

// Writes all changes and releases the locks of the current work area. WriteFailed, with the
// engine's reason, when a change could not be written; Unknown when the answer was lost.
StoreResult commitAndUnlock() {
    const bool written = tbl::callSessionEngineOp(contracts::kDbCommitAll).truth();
    const std::string reason = tbl::areas().lastError();
    tbl::callAreaEngineOp(contracts::kDbUnlock);
    if (!written) {
        tbl::Engine* engine = tbl::findEngine(rt::vars().text(rt::session::kEngineName));
        const bool unknown = engine && engine->takeUnknownWrite();
        return {unknown ? StoreResult::Kind::Unknown : StoreResult::Kind::WriteFailed, reason};
    }
    return {StoreResult::Kind::Done, {}};
}

}  // namespace

std::string shortcutPrefix(size_t i) {
    std::string digits = std::to_string(i);
    if (digits.size() < 2) digits.insert(0, 2 - digits.size(), '0');
    return " " + digits + " - ";
}

bool currentShortcutLine(const std::string& cPrefix, ShortcutLine& line) {
    tbl::Table* current = tbl::areas().find();
    if (!current || current->eof()) return false;
    const tbl::Table& t = *current;
    const std::string remark = trimmed(t, "REMARK");
    line.text = " " + cPrefix + trimmed(t, CaptionField(t)) + " (" + remark + ")" + ExtMark(remark);
    line.key = t.get("KEY");
    line.recno = tbl::callAreaEngineOp(contracts::kRecNo);
    return true;
}

// Seeks the first of the user's records in USERMENU (the current work area). The seek value is
// the id padded to the field's width, so the first key found is the user's own and not a longer
// id that merely begins with it. Returns the id without trailing blanks.
std::string seekUser(tbl::Table& shortcuts, const std::string& user) {
    const std::string id = rt::text::trimRight(user);
    const int pos = shortcuts.fieldPos("USERID");
    const size_t width = pos >= 0 ? static_cast<size_t>(shortcuts.structure()[static_cast<size_t>(pos)].width) : 0;
    const std::string key = rt::text::length(id) <= width ? rt::text::padRight(id, width) : id;
    const Value k[] = {Value(key), Value()};
    tbl::callAreaEngineOp(contracts::kSeek, rt::Args(k, 2));
    return id;
}

std::vector<std::string> userShortcutEntries(const std::string& user) {
    std::vector<std::string> entries;
    const int was = tbl::areas().current();
    if (tbl::areas().select("USERMENU")) {
        tbl::Table& shortcuts = tbl::areas().table();
        const std::string id = seekUser(shortcuts, user);
        for (; !shortcuts.eof() && rt::text::trimRight(shortcuts.get("USERID").text()) == id; shortcuts.skip(1))
            entries.push_back(entryIdentity(shortcuts.get("PARENT").text(), shortcuts.get("KEY").text()));
    }
    tbl::areas().select(was);
    return entries;
}

std::vector<ShortcutLine> userShortcutLines(const std::string& user) {
    std::vector<ShortcutLine> lines;
    if (!tbl::areas().select("USERMENU")) return lines;
    tbl::Table& shortcuts = tbl::areas().table();
    const std::string id = seekUser(shortcuts, user);
    for (size_t i = 1; !shortcuts.eof() && rt::text::trimRight(shortcuts.get("USERID").text()) == id; ++i) {
        ShortcutLine line;
        if (currentShortcutLine(shortcutPrefix(i), line)) lines.push_back(std::move(line));
        tbl::areas().select("USERMENU");
        shortcuts.skip(1);
    }
    return lines;
}

StoreResult addShortcut(long long menuRecno, const std::string& user) {
    if (menuRecno <= 0) return {};
    if (!tbl::areas().select("APPMENU")) return {};
    tbl::Table& menu = tbl::areas().table();
    menu.goTo(menuRecno);
    // A record number beyond the table reads blank fields: nothing to copy.
    if (menu.eof()) return {};
    const Value key = menu.get("KEY"), parent = menu.get("PARENT"), lang0 = menu.get("LANG0"),
                lang1 = menu.get("LANG1"), lang2 = menu.get("LANG2"), code = menu.get("PARASTR");
    if (!tbl::areas().select("USERMENU")) return {};
    if (!varnik::ADDREC(kLockAttempts)) return {};
    tbl::Table& shortcuts = tbl::areas().table();
    // The new record is written whole at the commit: other launchers see it complete or not at
    // all, and a launcher that dies before leaves none. The user id is put last all the same: a
    // record whose other fields could not all be put joins no user's list.
    try {
        shortcuts.put("PARENT", parent);
        shortcuts.put("KEY", key);
        shortcuts.put("LANG0", lang0);
        shortcuts.put("LANG1", lang1);
        shortcuts.put("LANG2", lang2);
        shortcuts.put("REMARK", code);
        shortcuts.put("USERID", Value(user));
    } catch (const rt::Error& e) {
        // A database gone gives the record up (nothing is stored); see above for the rest.
        tbl::callAreaEngineOp(contracts::kDbUnlock);
        return {StoreResult::Kind::WriteFailed, e.what()};
    }
    return commitAndUnlock();
}

StoreResult removeShortcut(int64_t recno) {
    if (!tbl::areas().select("USERMENU")) return {};
    tbl::Table& shortcuts = tbl::areas().table();
    shortcuts.goTo(recno);
    if (!varnik::REC_LOCK(kLockAttempts)) {
        tbl::callAreaEngineOp(contracts::kDbUnlock);
        return {StoreResult::Kind::LockFailed, {}};
    }
    try {
        shortcuts.markDeleted();
    } catch (const rt::Error& e) {
        tbl::callAreaEngineOp(contracts::kDbUnlock);
        return {StoreResult::Kind::WriteFailed, e.what()};
    }
    return commitAndUnlock();
}

}  // namespace orbdesk
