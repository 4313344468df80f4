// "FRM0238", the runner's change-password form: the old password and the new one twice; the
// user's record is written in the hashed form (on a server with a login role per user, the
// server checks the old password and keeps the new one) and the new password goes back to the
// starter.
#include <optional>

#include "contracts/engine_ops.h"
#include "contracts/logon_lockout.h"
#include "contracts/message_ids.h"
#include "contracts/varnik.h"
#include "crypto.h"
#include "gui/gui.h"
#include "menumethod.h"
#include "method_internal.h"
#include "symbols/session_globals.h"
#include "symbols/symbols.h"
#include "table/table.h"
#include "valuetext.h"

namespace varnik {
namespace {

using rt::Value;
using namespace rt::gui;

// Unknown: the connection was lost after the new password was sent and before the server's
// answer came, and the record could not be read again to tell whether it was stored.
enum class PwdWrite { Written, NoDatabase, NoUser, Locked, OldWrong, TooLong, WriteFailed, Unknown };

// USERFLM selected for the life of the scope: the work area the table set has it in, else one
// opened here and closed again at the end. The work area that was current is current again after.
class UsersArea {
public:
    UsersArea() : before_(rt::table::areas().current()) {
        auto& areas = rt::table::areas();
        area_ = areas.areaOf("USERFLM");
        openedHere_ = area_ == 0;
        if (!openedHere_) {
            areas.select(area_);
            open_ = true;
            return;
        }
        area_ = areas.lowestFree();
        areas.select(area_);
        const Value args[] = {Value("USERFLM"), Value(false), Value(kLockAttempts)};
        open_ = rt::table::callSessionEngineOp(contracts::kNetUse, args).truth();
    }
    ~UsersArea() {
        auto& areas = rt::table::areas();
        if (open_ && openedHere_) areas.close(area_);
        areas.select(before_);
    }
    UsersArea(const UsersArea&) = delete;
    UsersArea& operator=(const UsersArea&) = delete;

    bool open() const { return open_; }
    int area() const { return area_; }

private:
    int before_;
    int area_ = 0;
    bool openedHere_ = false;
    bool open_ = false;
};

// The user's stored password as the record holds it now (read afresh); nullopt when it cannot be
// read. The work area that was current stays current.
std::optional<std::string> storedPasswordNow(const std::string& user) {
    UsersArea usersArea;
    if (!usersArea.open()) return std::nullopt;
    auto& areas = rt::table::areas();
    std::optional<std::string> stored;
    try {
        rt::table::Table& users = areas.table();
        const std::string wanted = rt::text::upper(rt::text::trim(user));
        if (rt::table::locate([&] { return rt::text::upper(rt::text::trim(users.get("USERID").text())) == wanted; }))
            stored = rt::text::trim(users.get("PASSWORD").text());
    } catch (const rt::Error&) {
        stored.reset();
    }
    return stored;
}

// After a write whose answer was lost: the connection is made again and the record, read afresh,
// tells what the server did. Written when it holds the new password; WriteFailed (said why) when
// it holds the old one; Unknown when it cannot be read or holds neither.
PwdWrite settleLostWrite(const std::string& user, const std::string& oldPassword, const std::string& newPassword,
                         const std::string& reason) {
    if (!reconnectSession()) return PwdWrite::Unknown;
    const std::optional<std::string> stored = storedPasswordNow(user);
    if (!stored || stored->empty()) return PwdWrite::Unknown;
    if (checkLogOnPassword(*stored, newPassword).outcome == PasswordCheck::Right) return PwdWrite::Written;
    if (checkLogOnPassword(*stored, oldPassword).outcome != PasswordCheck::Right) return PwdWrite::Unknown;
    SHOWWRITEERR(reason);
    return PwdWrite::WriteFailed;
}

// On a database with a login role per user: the server checks the old password, by a log-on of
// the engine's own that counts as a try, and keeps the new one as the role's verifier (USERFLM
// holds no password there).
PwdWrite changeOnServer(rt::table::Engine& engine, const std::string& oldPassword, const std::string& newPassword) {
    if (rt::text::length(newPassword) > kMaxPasswordLength) return PwdWrite::TooLong;
    const rt::table::Engine::LogOnResult r = engine.changeOwnPassword(oldPassword, newPassword);
    using Outcome = rt::table::Engine::LogOnResult::Outcome;
    switch (r.outcome) {
        case Outcome::Accepted: return PwdWrite::Written;
        case Outcome::Refused: return PwdWrite::OldWrong;
        case Outcome::Locked:
            SHOWMESS(lockedOutText(r.lockedSeconds, static_cast<int>(rt::vars().number(rt::session::kLanguage))),
                     MessageKind::Warning);
            return PwdWrite::WriteFailed;
        case Outcome::CannotCheck: break;
    }
    SHOWWRITEERR(r.error);
    return PwdWrite::WriteFailed;
}

// Replaces the stored password of a user in USERFLM: the record is located, locked, checked
// against the old password under the lock, written, committed and unlocked. The work area that
// was current stays current; USERFLM is closed again when it was opened here.
PwdWrite writePassword(const std::string& user, const std::string& oldPassword, const std::string& newPassword) {
    if (!sessionEngine()) return PwdWrite::NoDatabase;
    if (sessionEngine()->perUserRoles()) return changeOnServer(*sessionEngine(), oldPassword, newPassword);
    PwdWrite outcome = PwdWrite::Written;
    std::optional<std::string> lostReason;  // the write failed: why
    {
        UsersArea usersArea;
        if (!usersArea.open()) return PwdWrite::NoDatabase;
        auto& areas = rt::table::areas();
        try {
            rt::table::Table& users = areas.table();
            const std::string wanted = rt::text::upper(rt::text::trim(user));
            if (!rt::table::locate(
                    [&] { return rt::text::upper(rt::text::trim(users.get("USERID").text())) == wanted; })) {
                outcome = PwdWrite::NoUser;
            } else if (!REC_LOCK(kLockAttempts)) {
                outcome = PwdWrite::Locked;
            } else {
                // The new password is stored as its hash alone.
                const std::string stored = rt::text::trim(users.get("PASSWORD").text());
                const bool oldRight =
                    !stored.empty() && checkLogOnPassword(stored, oldPassword).outcome == PasswordCheck::Right;
                const std::string encoded = oldRight ? storeLogOnPassword(newPassword) : std::string();
                const int width = users.structure()[static_cast<size_t>(users.fieldPos("PASSWORD"))].width;
                if (!oldRight) {
                    outcome = PwdWrite::OldWrong;
                } else if (rt::text::length(newPassword) > kMaxPasswordLength || encoded.empty() ||
                           rt::text::length(encoded) > static_cast<size_t>(width)) {
                    // A stored form cut to the field's width would lock the user out.
                    outcome = PwdWrite::TooLong;
                } else {
                    try {
                        users.put("PASSWORD", Value(encoded));
                        users.commit();
                    } catch (const rt::Error& e) {
                        lostReason = e.what();
                        outcome = PwdWrite::WriteFailed;
                    }
                }
            }
        } catch (const rt::Error&) {
            outcome = PwdWrite::NoDatabase;
        }
        if (areas.used(usersArea.area())) rt::table::callAreaEngineOp(contracts::kDbUnlock);
    }
    if (lostReason) {
        // Taken once the record's lock is given up: the record is read again on a new connection.
        rt::table::Engine* engine = rt::table::findEngine(rt::vars().text(rt::session::kEngineName));
        if (engine && engine->takeUnknownWrite()) return settleLostWrite(user, oldPassword, newPassword, *lostReason);
        SHOWWRITEERR(*lostReason);
    }
    return outcome;
}

// The form's save handler: every refusal shows its message and leaves the form open.
void ChangePasswordSave(const Value& form) {
    std::string oldPassword = argumentText(GETDATAXBP(form, Value(kPwdOldId)));
    std::string newPassword = argumentText(GETDATAXBP(form, Value(kPwdNewId)));
    std::string again = argumentText(GETDATAXBP(form, Value(kPwdAgainId)));
    // Whatever the outcome, these copies are wiped when the handler ends.
    struct Wipe {
        std::string* texts[3];
        ~Wipe() {
            for (std::string* t : texts) rt::wipe(*t);
        }
    } wipe{{&oldPassword, &newPassword, &again}};
    if (newPassword != again) {
        SHOWMESS("PwdMismatch", MessageKind::Warning);
        return;
    }
    if (rt::text::length(newPassword) < kMinPasswordLength) {
        SHOWMESS("PwdTooShort", MessageKind::Warning);
        return;
    }
    if (newPassword == oldPassword) {
        SHOWMESS("PwdSame", MessageKind::Warning);
        return;
    }
    switch (writePassword(rt::vars().text(rt::session::kUser), oldPassword, newPassword)) {
        case PwdWrite::Written:
            setSessionPassword(newPassword);
            // The program that started this one holds the session too: it goes on with the new one.
            sendPasswordBack(newPassword);
            SHOWMESS("PwdChanged");
            if (auto part = partOf(form)) part->destroy();
            return;
        case PwdWrite::NoDatabase: SHOWMESS("FileErr", MessageKind::Error); return;
        case PwdWrite::NoUser: SHOWMESS("PwdNoUser", MessageKind::Error); return;
        case PwdWrite::Locked: SHOWMESS("PwdLocked", MessageKind::Warning); return;
        case PwdWrite::OldWrong: SHOWMESS("PwdOldWrong", MessageKind::Warning); return;
        case PwdWrite::TooLong: SHOWMESS("PwdTooLong", MessageKind::Warning); return;
        case PwdWrite::WriteFailed: return;  // said where it failed
        case PwdWrite::Unknown:
            // Neither the old password nor the new one can be taken as the stored one: the user
            // is told to log on again, and the form closes (the database cannot be reached).
            SHOWMESS("PwdUnknown", MessageKind::Error);
            if (auto part = partOf(form)) part->destroy();
            return;
    }
}

}  // namespace

bool ChangePassword(const std::vector<Value>&, const Value&) {
    const Value form = openMethodForm(kPwdFormId, withoutAccessKey(SLL(msg::kChangePassword)), 440, 230);
    NEWXBPBEGIN(form);
    const struct {
        const char* label;
        int id;
        double y;
    } rows[] = {{"PwdOldLabel", kPwdOldId, 140}, {"PwdNewLabel", kPwdNewId, 105}, {"PwdAgainLabel", kPwdAgainId, 70}};
    for (const auto& row : rows) {
        NEWLABEL(Value(), rt::pairOf(15, row.y), rt::pairOf(170, 22), Value(SLL(row.label)));
        NEWPASSWORD(Value(row.id), rt::pairOf(190, row.y), rt::pairOf(220, 22),
                    Value(static_cast<int>(kMaxPasswordLength)));
    }
    NEWBUTTON(Value(kPwdOkId), rt::pairOf(190, 15), rt::pairOf(105, 28), Value(SLL(msg::kSave)),
              rt::makeClosure([form](rt::Args) {
                  ChangePasswordSave(form);
                  return Value();
              }));
    NEWBUTTON(Value(kPwdCancelId), rt::pairOf(305, 15), rt::pairOf(105, 28), Value(SLL("Cancel")),
              rt::makeClosure([form](rt::Args) {
                  // Nothing is written on cancel.
                  if (auto part = partOf(form)) part->destroy();
                  return Value();
              }));
    NEWXBPEND();
    SETFOCUSXBP(form, Value(kPwdOldId));
    return true;
}

}  // namespace varnik
