// The entries a user started last, in USERRCNT.
#include "rules/recent_store.h"

#include <algorithm>
#include <memory>

#include "os/os.h"
#include "rules/menu_search.h"
#include "symbols/symbols.h"

namespace orbdesk {

namespace tbl = rt::table;
using rt::Value;

namespace {

constexpr int kUserIdWidth = 8;
constexpr int kLockAttempts = 5;

// One of the user's records.
struct Recent {
    int64_t recno = 0;
    double seq = 0;
    std::string identity;
};

// The table, with its index on USERID; made when `create` and it is missing. nullptr when there is
// no engine or the table cannot be opened (or made).
std::unique_ptr<tbl::Table> openRecent(bool create) {
    tbl::Engine* engine = tbl::findEngine(rt::vars().text("ZZDBE_NAME"));
    if (!engine || !engine->connected()) return nullptr;
    try {
        if (!engine->exists(kRecentTable)) {
            if (!create) return nullptr;
            try {
                engine->create(kRecentTable, recentTableFields());
            } catch (const rt::Error&) {
                // Another launcher may have made it just now.
                if (!engine->exists(kRecentTable)) throw;
            }
        }
        auto t = engine->open(kRecentTable, false, kLockAttempts);
        if (!t->indexUsable(kRecentIndex, "USERID")) t->createIndex("USERID", kRecentIndex);
        t->setIndexes({kRecentIndex});
        return t;
    } catch (const rt::Error&) {
        return nullptr;
    }
}

std::string userKey(const std::string& user) { return rt::text::padRight(rt::text::trimRight(user), kUserIdWidth); }

// The user's records, in the order of the index.
std::vector<Recent> userRecords(tbl::Table& t, const std::string& user) {
    std::vector<Recent> records;
    const std::string key = userKey(user);
    const std::string id = rt::text::trimRight(key);
    for (t.seek(Value(key)); !t.eof(); t.skip(1)) {
        if (rt::text::trimRight(t.get("USERID").text()) != id) break;
        records.push_back(
            {t.recno(), t.get("SEQ").toNumber(), entryIdentity(t.get("PARENT").text(), t.get("KEY").text())});
    }
    return records;
}

}  // namespace

tbl::Structure recentTableFields() {
    using tbl::Field;
    using tbl::FieldType;
    return tbl::checkStructure({
        Field{"USERID", FieldType::Character, kUserIdWidth, 0},
        Field{"PARENT", FieldType::Character, 12, 0},
        Field{"KEY", FieldType::Character, 12, 0},
        Field{"STARTED", FieldType::Character, 19, 0},
        Field{"SEQ", FieldType::Numeric, 10, 0},
    });
}

bool rememberStart(const std::string& user, const std::string& parent, const std::string& key) {
    if (rt::text::trim(user).empty()) return false;
    auto t = openRecent(true);
    if (!t) return false;
    try {
        const std::vector<Recent> records = userRecords(*t, user);
        const std::string identity = entryIdentity(parent, key);
        double seq = 0;
        for (const Recent& r : records) seq = std::max(seq, r.seq);
        // The entry's own record, else the oldest once the user has all ten, else a new one.
        const Recent* reuse = nullptr;
        for (const Recent& r : records)
            if (r.identity == identity) reuse = &r;
        if (!reuse && records.size() >= kRecentCount)
            reuse = &*std::min_element(records.begin(), records.end(),
                                       [](const Recent& a, const Recent& b) { return a.seq < b.seq; });
        if (reuse) {
            if (!t->lock(reuse->recno, kLockAttempts)) return false;
            t->goTo(reuse->recno);
        } else if (!t->append()) {
            return false;
        }
        t->put("PARENT", Value(parent));
        t->put("KEY", Value(key));
        t->put("STARTED", Value(rt::os::localTimestamp()));
        t->put("SEQ", Value(seq + 1));
        // The user id last: a record whose other fields could not all be put joins no user's list.
        t->put("USERID", Value(userKey(user)));
        t->commit();
        t->unlock();
        return true;
    } catch (const rt::Error&) {
        return false;
    }
}

std::vector<std::string> recentEntries(const std::string& user) {
    std::vector<std::string> ids;
    auto t = openRecent(false);
    if (!t) return ids;
    try {
        std::vector<Recent> records = userRecords(*t, user);
        std::stable_sort(records.begin(), records.end(),
                         [](const Recent& a, const Recent& b) { return a.seq > b.seq; });
        for (const Recent& r : records) ids.push_back(r.identity);
    } catch (const rt::Error&) {
        ids.clear();
    }
    return ids;
}

}  // namespace orbdesk
