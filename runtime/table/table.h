// The work-area table engine: record tables with typed fixed-width fields, opened in numbered
// work areas under aliases, ordered by indexes built on key expressions, with record locks that
// hold between processes. Engines (the embedded one, the server one) implement Engine and Table.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "value/value.h"

namespace rt::table {

enum class FieldType : char { Character = 'C', Numeric = 'N', Logical = 'L', Date = 'D', Memo = 'M' };

struct Field {
    std::string name;  // upper case
    FieldType type = FieldType::Character;
    int width = 10;    // characters for C; digits including sign and point for N; 1 L; 8 D
    int decimals = 0;  // N only
};
using Structure = std::vector<Field>;

// Checks a table, field or index name: a letter first, then letters, digits and "_", at most 30
// characters. Returns the name in upper case; throws rt::Error naming the bad name.
ORB_EXPORT std::string checkName(std::string_view name, std::string_view what);
// Checks a structure (names, types, widths, no duplicates) and returns it with upper-case names.
ORB_EXPORT Structure checkStructure(const Structure& fields);
// The blank value of a field: blanks to the width, 0, .F., the empty date, empty memo.
ORB_EXPORT Value blankValue(const Field& f);
// A value made fit for a field: text padded with blanks or cut to the width, a number checked to
// fit width and decimals, logical and date as they are. A value of another type is an rt::Error.
ORB_EXPORT Value fitValue(const Field& f, const Value& v);

// One table open in a work area: a cursor over its records with a current record.
//
// Positioning passes over records marked deleted, except goTo, which goes to any record number.
// At end of file recno() is lastRec() + 1 and the fields read blank. Writes go to the database at
// once, except a new record's: it goes whole, with every field put into it, at the next commit,
// unlock or move (see append). In a shared open the record must be locked by this work area first.
class ORB_EXPORT Table {
public:
    virtual ~Table() = default;

    virtual const std::string& name() const = 0;
    virtual const std::string& engineName() const = 0;
    virtual const Structure& structure() const = 0;
    virtual bool exclusive() const = 0;
    int fieldPos(std::string_view name) const;  // 0-based; -1 when there is no such field

    virtual void goTop() = 0;
    virtual void goBottom() = 0;
    virtual void skip(int64_t n = 1) = 0;
    virtual void goTo(int64_t recno) = 0;
    virtual bool eof() const = 0;
    virtual bool bof() const = 0;
    virtual int64_t recno() const = 0;
    virtual int64_t lastRec() = 0;  // highest record number in the table, deleted ones included
    virtual bool deleted() const = 0;

    virtual Value get(int pos) const = 0;
    Value get(std::string_view field) const;  // throws rt::Error for an unknown field
    virtual void put(int pos, const Value& value) = 0;
    void put(std::string_view field, const Value& value);

    // Appends a blank record, holds it locked for this work area and makes it current. False (and
    // lastError) when the record could not be appended. Its number is reserved at once; the record
    // is stored with the fields put into it at the next commit, unlock, move or append (an error
    // there is thrown, and the record is not stored), so no other client ever sees it half filled.
    virtual bool append() = 0;
    virtual void markDeleted() = 0;  // the current record; it stays in the table
    virtual void recall() = 0;

    // Writes for a work area that holds no record lock, each as one step: a server engine needs
    // one round trip for each, where lock, puts, commit and unlock take one apiece. A value of
    // the wrong type or size or an unknown field is an rt::Error before anything is written.
    using FieldValues = std::vector<std::pair<std::string, Value>>;
    // Writes the fields of record `recno` under its lock (attempts as lock()), which is given back
    // once they are written. False, and nothing written, when the lock is not had or the record
    // is not there. The work area is on the record as written, or at end of file.
    virtual bool writeRecord(int64_t recno, const FieldValues& values, int attempts);
    // Adds a record with these fields (the others blank) and leaves no lock on it: its number,
    // or 0 (and lastError) when it could not be stored. The work area is on it.
    virtual int64_t addRecord(const FieldValues& values);

    // Record locks. attempts >= 1 tries, with a short pause between them (kLockPause).
    virtual bool lock(int64_t recno, int attempts) = 0;
    virtual void unlock() = 0;  // every lock this work area holds
    virtual bool locked(int64_t recno) const = 0;
    // Locks the current record: false at end of file, else lock(recno(), attempts).
    virtual bool lockCurrent(int attempts) { return !eof() && lock(recno(), attempts); }

    // Indexes are kept in the database under their names with their key expressions.
    // True when an index of that name exists for this table, its SQL index is present and, when a
    // key expression is given, it was built from the same expression.
    virtual bool indexUsable(std::string_view name, std::string_view keyExpression = {}) = 0;
    virtual void createIndex(std::string_view keyExpression, std::string_view name) = 0;
    // Attaches indexes by name; the first orders the table. Goes to the first record.
    virtual void setIndexes(const std::vector<std::string>& names) = 0;
    virtual std::string orderName() const = 0;  // empty: record-number order
    // Positions on the first record (in index order) whose key begins with `key` (text keys) or
    // equals it (number, date and logical keys); else at end of file. Returns whether found.
    virtual bool seek(const Value& key) = 0;

    // Writes what is not yet written (a new record); throws rt::Error when that fails.
    virtual void commit() = 0;

    // The current record's key in the current order, as the index holds it (nil at end of file;
    // the record number in record-number order).
    virtual Value orderKey() const = 0;
    // Says that the caller walks from the next go-top or seek on to the end of the order (or of
    // the records that begin with the value sought) without pausing: the engine may then read
    // the records in fewer, larger reads. What the walk reads stays the same.
    virtual void walkToEnd() {}

    const std::string& lastError() const { return lastError_; }

protected:
    // The values by field position, each fitted to its field; throws as writeRecord says.
    std::vector<std::pair<int, Value>> fittedValues(const FieldValues& values) const;

    std::string lastError_;
};

// An engine: a named driver that opens tables of one database.
class ORB_EXPORT Engine {
public:
    virtual ~Engine() = default;
    virtual const std::string& name() const = 0;
    virtual bool connected() const = 0;
    // Opens a table; throws rt::Error with a message for a missing table, an unusable database or
    // a table held exclusively elsewhere (after `attempts` tries).
    virtual std::unique_ptr<Table> open(std::string_view table, bool exclusive, int attempts) = 0;
    virtual bool exists(std::string_view table) = 0;
    virtual void create(std::string_view table, const Structure& fields) = 0;
    virtual std::vector<std::string> tables() = 0;
    // Objects of the database that no program makes (triggers, views, functions, rules, policies),
    // one description each ("trigger ESCALATE on LOGONREG"): something that runs with the records,
    // which whoever could define it chose. Empty for an engine that cannot hold any.
    virtual std::vector<std::string> foreignObjects() { return {}; }
    // Makes a character field of an existing table wider, in the catalogue and in every record
    // (padded with blanks), in one transaction; the data are kept. An rt::Error for a missing
    // table or field, a field that is not of character type, or a width not above the present one
    // (or above the largest allowed). Tables opened before keep the width they read.
    virtual void widenField(std::string_view table, std::string_view field, int width);

    // A record lock that only says a session is alive (held from its log-on to its log-off, no
    // change in progress under it): may be taken again on a new connection. Asked with the table
    // object that holds the lock.
    using KeptLock = std::function<bool(const Table& table, int64_t recno)>;
    // After the connection was lost: connects again as before and takes again what this process
    // held, its opens and the record locks `kept` accepts, so that every table goes on where it
    // was. Done; NotNow when the server cannot be reached now or another client holds one of
    // those locks now (a later call tries again); Never when the engine cannot (a database file
    // that is gone does not come back), when the connection is not lost, or when it was lost in
    // the middle of a change: a record lock `kept` does not accept was held, or one was held and
    // has been given up since (another client may have changed the record meanwhile), or a write had been sent and its
    // answer had not come (whether it was made is unknown, and it is never sent again). The reason in *error.
    enum class Reconnect { Done, NotNow, Never };
    virtual Reconnect reconnect(const KeptLock& kept, std::string* error);

    // After a failed write: true when the connection was lost after a write had been sent and
    // before its answer came, so the write may have been made or not (a refusal, a lost
    // connection without a write in flight and the embedded engine give false). Taking it is the
    // caller's word that it tells the user the outcome is unknown and reads again what it needs:
    // a later reconnect is no longer refused for that write, nor for the record locks the caller
    // has released since. True once per such loss.
    virtual bool takeUnknownWrite() { return false; }

    // ---- one login role per member of staff (a server database moved by orbadm secure) ----

    // Whether the database keeps a login role per member of staff: the session then connects as
    // a gate that may read only what the log-on needs, and goes on as the user after logOn.
    // False for the embedded engine, for a server database that keeps one clients' role, and
    // for a connection of such a database's administrator (or a superuser), which is no desk.
    virtual bool perUserRoles() const { return false; }

    struct LogOn {
        std::string login;     // the user id as typed, or the role of an issued credential
        std::string password;  // the password, or the credential's secret
        std::string account;   // the operating-system account and host the desk names,
        std::string host;      // recorded with a failed try
    };
    struct LogOnResult {
        enum class Outcome {
            Accepted,    // the engine's connection is the user's from now on
            Refused,     // a wrong password, an unknown or disabled user: one answer for all
            Locked,      // the login is locked out (lockedSeconds)
            CannotCheck  // the server cannot be reached, or the database is not such a site (error)
        };
        Outcome outcome = Outcome::CannotCheck;
        std::string userId;      // Accepted: the user the server maps the role to
        long lockedSeconds = 0;  // Locked: the seconds left of the lock
        double waitSeconds = 0;  // Refused: the slow-down to wait before the answer
        std::string error;       // CannotCheck: why, never a password
    };
    // The log-on on such a database: the lock-out judged and the try recorded by the server, the
    // password checked by the server on a connection as the user's role; on success the work
    // areas go on on that connection and the gate's is closed.
    virtual LogOnResult logOn(const LogOn& who);
    // Sets the password of the session's own role after checking the old one by a log-on of its
    // own (which counts as a try, and is answered as logOn answers it: Accepted when the new
    // password is set, Refused for a wrong old one, Locked, or CannotCheck with the reason, never
    // a password). Later reconnects log on with the new password.
    virtual LogOnResult changeOwnPassword(const std::string& oldPassword, const std::string& newPassword);
    // The session's password was changed by another process (a program this one started, on a
    // connection of its own): later reconnects log on with this one. Nothing when the engine
    // keeps no log-on.
    virtual void keepPassword(const std::string& /*password*/) {}
};

ORB_EXPORT void registerEngine(std::shared_ptr<Engine> engine);
ORB_EXPORT Engine* findEngine(std::string_view name);  // nullptr when none has that name

// The pause between two lock or open attempts.
inline constexpr int kLockPauseMs = 100;

// The work areas of the process, numbered from 1. One is current.
class ORB_EXPORT WorkAreas {
public:
    static WorkAreas& instance();

    int current() const;
    void select(int area);                // any number >= 1, used or not
    bool select(std::string_view alias);  // false when no work area has that alias
    int lowestFree() const;
    int areaOf(std::string_view alias) const;  // 0 when no work area has that alias
    std::vector<int> usedAreas() const;
    bool used(int area = 0) const;               // 0: the current work area
    std::string alias(int area = 0) const;       // empty when the area is free
    std::string engineName(int area = 0) const;  // the engine of the table there, empty when free

    // The table in the work area (0: current); throws rt::Error when no table is open there.
    Table& table(int area = 0) const;
    Table* find(int area = 0) const;

    // Opens a table in the current work area under the alias (the table name when empty), closing
    // what was open there. False, with lastError(), when it cannot be opened or the alias is taken
    // by another work area.
    bool use(Engine& engine, std::string_view tableName, std::string_view alias, bool exclusive, int attempts);
    void close(int area = 0);
    void closeAll();

    const std::string& lastError() const;
    void setLastError(std::string message);

private:
    WorkAreas() = default;
    struct Impl;
    Impl& impl() const;
};

inline WorkAreas& areas() { return WorkAreas::instance(); }

// Scans from the first record in the current order for the first record of the current work area
// that satisfies the condition; at end of file when none does. Returns whether one was found.
ORB_EXPORT bool locate(const std::function<bool()>& condition);
ORB_EXPORT bool locate(std::string_view conditionExpression);

// The runtime's database information: item 7 is the engine name of the current work area (empty
// when no table is open there); other items give nil.
ORB_EXPORT Value dbInfo(int item);

// Installs the field resolver of the expression evaluator (names of fields of the current work
// area and ALIAS->FIELD) and the routines DBINFO, RECNO, EOF, BOF, DELETED, SELECT and ALIAS for
// run-time code. Called by every engine's registration; idempotent.
ORB_EXPORT void installFieldResolver();

}  // namespace rt::table
