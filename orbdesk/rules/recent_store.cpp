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

// The table, with its index on USERID; made when `create` and it is missing. nullptr when there is
// no engine or the table cannot be opened (or made).
std::unique_ptr<tbl::Table> openRecent(bool create) {
    tbl::Engine* engine = tbl::findEngine(rt::vars().text("ZZDBE_NAME"));
    if (!engine || !engine->connected()) return nullptr;
    auto open = [&] {
        auto t = engine->open(kRecentTable, false, kLockAttempts);
        if (!t->indexUsable(kRecentIndex, "USERID")) t->createIndex("USERID", kRecentIndex);
        t->setIndexes({kRecentIndex});
        return t;
    };
    try {
        return open();
    } catch (const rt::Error&) {
        // Missing (a database made before the table existed), or not to be had just now.
    }
    try {
        if (!create || engine->exists(kRecentTable)) return nullptr;
        try {
            engine->create(kRecentTable, recentTableFields());
        } catch (const rt::Error&) {
            // Another launcher may have made it just now.
            if (!engine->exists(kRecentTable)) throw;
        }
        return open();
    } catch (const rt::Error&) {
        return nullptr;
    }
}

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

bool RecentStarts::read(bool create) {
    if (read_) return true;
    try {
        if (!table_) table_ = openRecent(create);
        if (!table_) return false;
        records_.clear();
        const std::string key = userKey(user_);
        const std::string id = rt::text::trimRight(key);
        for (table_->seek(Value(key)); !table_->eof(); table_->skip(1)) {
            if (rt::text::trimRight(table_->get("USERID").text()) != id) break;
            records_.push_back({table_->recno(), table_->get("SEQ").toNumber(),
                                entryIdentity(table_->get("PARENT").text(), table_->get("KEY").text())});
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
    table_.reset();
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
            if (!table_->writeRecord(reuse->recno, values, kLockAttempts)) {
                forget();
                return false;
            }
            reuse->seq = seq;
            reuse->identity = identity;
        } else {
            values.emplace_back("USERID", Value(userKey(user_)));
            const int64_t recno = table_->addRecord(values);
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

bool prepareRecentTable() { return openRecent(false) != nullptr; }

bool rememberStart(const std::string& user, const std::string& parent, const std::string& key) {
    return RecentStarts(user).remember(parent, key);
}

std::vector<std::string> recentEntries(const std::string& user) { return RecentStarts(user).entries(); }

}  // namespace orbdesk
