// The entries a user started last, in USERRCNT.
#include "rules/recent_store.h"

#include <algorithm>
#include <memory>

#include "os/os.h"
#include "rules/menu_search.h"
#include "symbols/session_globals.h"
#include "symbols/symbols.h"

namespace orbdesk {

namespace tbl = rt::table;
using rt::Value;

namespace {

constexpr int kUserIdWidth = 8;
constexpr int kLockAttempts = 5;

// Each store's work area alias: "RCNT_1", "RCNT_2", ...
int gStores = 0;

std::string userKey(const std::string& user) { return rt::text::padRight(rt::text::trimRight(user), kUserIdWidth); }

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

RecentStarts::RecentStarts(std::string user) : user_(std::move(user)), alias_("RCNT_" + std::to_string(++gStores)) {}

RecentStarts::~RecentStarts() { forget(); }

tbl::Table* RecentStarts::table() const {
    const int area = tbl::areas().areaOf(alias_);
    return area ? tbl::areas().find(area) : nullptr;
}

bool RecentStarts::open(bool create) {
    tbl::Engine* engine = tbl::findEngine(rt::vars().text(rt::session::kEngineName));
    if (!engine || !engine->connected()) return false;
    auto use = [&] {
        tbl::WorkAreas& areas = tbl::areas();
        const int current = areas.current();
        areas.select(areas.lowestFree());
        const bool opened = areas.use(*engine, kRecentTable, alias_, false, kLockAttempts);
        areas.select(current);
        return opened;
    };
    if (!use()) {
        // Missing (a database made before the table existed), or not to be had just now.
        if (!create || engine->exists(kRecentTable)) return false;
        try {
            engine->create(kRecentTable, recentTableFields());
        } catch (const rt::Error&) {
            // Another launcher may have made it just now.
            if (!engine->exists(kRecentTable)) throw;
        }
        if (!use()) return false;
    }
    tbl::Table& t = *table();
    if (!t.indexUsable(kRecentIndex, "USERID")) t.createIndex("USERID", kRecentIndex);
    t.setIndexes({kRecentIndex});
    return true;
}

bool RecentStarts::read(bool create) {
    if (read_ && table()) return true;
    try {
        if (!table() && !open(create)) {
            forget();
            return false;
        }
        tbl::Table& t = *table();
        records_.clear();
        const std::string key = userKey(user_);
        const std::string id = rt::text::trimRight(key);
        for (t.seek(Value(key)); !t.eof(); t.skip(1)) {
            if (rt::text::trimRight(t.get("USERID").text()) != id) break;
            records_.push_back(
                {t.recno(), t.get("SEQ").toNumber(), entryIdentity(t.get("PARENT").text(), t.get("KEY").text())});
        }
        read_ = true;
        return true;
    } catch (const rt::Error&) {
        forget();
        return false;
    }
}

void RecentStarts::forget() {
    read_ = false;
    records_.clear();
    try {
        if (const int area = tbl::areas().areaOf(alias_)) tbl::areas().close(area);
    } catch (const rt::Error&) {
        // The database is gone, and the table with it.
    }
}

bool RecentStarts::remember(const std::string& parent, const std::string& key) {
    if (rt::text::trim(user_).empty() || !read(true)) return false;
    try {
        const std::string identity = entryIdentity(parent, key);
        double seq = 0;
        for (const Record& r : records_) seq = std::max(seq, r.seq);
        ++seq;
        // The entry's own record, else the oldest once the user has all ten, else a new one.
        Record* reuse = nullptr;
        for (Record& r : records_)
            if (r.identity == identity) reuse = &r;
        if (!reuse && records_.size() >= kRecentCount)
            reuse = &*std::min_element(records_.begin(), records_.end(),
                                       [](const Record& a, const Record& b) { return a.seq < b.seq; });
        // A record of the user's stays the user's: its USERID is never written again.
        tbl::Table::FieldValues values = {{"PARENT", Value(parent)},
                                          {"KEY", Value(key)},
                                          {"STARTED", Value(rt::os::localTimestamp())},
                                          {"SEQ", Value(seq)}};
        if (reuse) {
            if (!table()->writeRecord(reuse->recno, values, kLockAttempts)) {
                forget();
                return false;
            }
            reuse->seq = seq;
            reuse->identity = identity;
        } else {
            values.emplace_back("USERID", Value(userKey(user_)));
            const int64_t recno = table()->addRecord(values);
            if (recno == 0) {
                forget();
                return false;
            }
            records_.push_back({recno, seq, identity});
        }
        return true;
    } catch (const rt::Error&) {
        forget();
        return false;
    }
}

std::vector<std::string> RecentStarts::entries() {
    // Read again: another launcher of the same user may have started something meanwhile.
    read_ = false;
    std::vector<std::string> ids;
    if (!read(false)) return ids;
    std::vector<Record> latest = records_;
    std::stable_sort(latest.begin(), latest.end(), [](const Record& a, const Record& b) { return a.seq > b.seq; });
    for (const Record& r : latest) {
        if (ids.size() == kRecentCount) break;
        ids.push_back(r.identity);
    }
    return ids;
}

bool prepareRecentTable() { return RecentStarts("").read(false); }

bool rememberStart(const std::string& user, const std::string& parent, const std::string& key) {
    return RecentStarts(user).remember(parent, key);
}

std::vector<std::string> recentEntries(const std::string& user) { return RecentStarts(user).entries(); }

}  // namespace orbdesk
