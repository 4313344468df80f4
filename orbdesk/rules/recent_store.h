// The entries a user started last: table USERRCNT, one record per user and entry (USERID, the
// entry's PARENT and KEY as the menu stores them, the time STARTED, and SEQ, which counts the
// user's starts), at most ten per user. A start writes its record (the entry's own record when the
// user started it before, else the user's oldest once there are ten, else a new one), so the
// table never holds more than ten records per user. The search list shows them, latest first,
// while its field is empty.
//
// The table is opened in a work area of its own (a free one, under an alias of its own; the
// current work area stays current), so that it is closed, taken over to a new connection or given
// up with the database as every other table of the program. A database made before the table
// existed gets it at the first start; where it cannot be made or written the launcher goes on
// without it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "table/table.h"

namespace orbdesk {

inline constexpr const char* kRecentTable = "USERRCNT";
inline constexpr const char* kRecentIndex = "USERRCNT1";  // key USERID
inline constexpr size_t kRecentCount = 10;

// The structure the launcher makes the table with (orbadm create makes the same).
rt::table::Structure recentTableFields();

// One user's recent starts for the time of a session: the table stays open and the user's
// records are read once (and again whenever the list is asked for), so that a start costs one
// write, a single round trip on a server. A failure (the connection lost, another launcher of
// the same user writing the same record just then) drops what was read: the next use reads
// afresh.
class RecentStarts {
public:
    explicit RecentStarts(std::string user);
    ~RecentStarts();
    RecentStarts(const RecentStarts&) = delete;
    RecentStarts& operator=(const RecentStarts&) = delete;

    // Opens the table (made first when `create` and it is missing) and reads the user's records,
    // unless that is done. False without the table.
    bool read(bool create);
    // Records that the user started the menu entry with PARENT `parent` and KEY `key`. False when
    // the table could not be made, opened or written (the start itself is not affected).
    bool remember(const std::string& parent, const std::string& key);
    // The user's recently started entries, latest first (entryIdentity of each), as the table
    // holds them now; empty without the table.
    std::vector<std::string> entries();

private:
    struct Record {
        int64_t recno = 0;
        double seq = 0;
        std::string identity;
    };
    // The table in its work area; nullptr when it is not open there (any more).
    rt::table::Table* table() const;
    // Opens the table in a free work area, with its index; false when there is no such table
    // (and `create` is not set or it cannot be made). Throws rt::Error.
    bool open(bool create);
    // Closes the table and drops what was read.
    void forget();

    std::string user_;
    std::string alias_;
    std::vector<Record> records_;
    bool read_ = false;
};

// Opens the table once, its index built when missing (as a launcher's first read does): the
// administrator's tool prepares it so for clients that may not build indexes. False without it.
bool prepareRecentTable();

// RecentStarts(user).remember(parent, key): for a single start outside a session.
bool rememberStart(const std::string& user, const std::string& parent, const std::string& key);

// RecentStarts(user).entries().
std::vector<std::string> recentEntries(const std::string& user);

}  // namespace orbdesk
