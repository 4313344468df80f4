// What the SQL engines share: the translation inputs of a structure, seek values and key matches,
// and a cursor that reads records in blocks in index order and serves skips from them.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "expr/expr.h"
#include "table/table.h"

namespace rt::table {

// The fields as the key translator needs them.
ORB_EXPORT std::vector<expr::FieldInfo> keyFieldInfos(const Structure& s);

// A seek value in the type of the order's key (C, D, N or L as expr::SqlKey gives it): dates seek
// text keys by their DTOS form, logicals become 1 or 0. Another type is an rt::Error naming the
// table and the order.
ORB_EXPORT Value seekKeyValue(char keyType, const Value& key, const std::string& table, const std::string& orderName);

// Whether a stored key matches a seek value: text keys begin with the value, other keys equal it.
ORB_EXPORT bool seekKeyMatches(const Value& stored, const Value& want);

// A character value read from the database brought to the field's width (values written by the
// engines are padded already; data written by other means may not be).
ORB_EXPORT std::string characterToWidth(std::string s, const Field& f);

// The least text above every text that begins with `prefix`, in byte order (which is code point
// order in UTF-8): the prefix with its last character raised by one. None for an empty prefix, a
// prefix ending in the last code point, or one that is not UTF-8.
ORB_EXPORT std::optional<std::string> prefixEnd(const std::string& prefix);

// One record as a cursor holds it.
struct Row {
    int64_t recno = 0;
    bool deleted = false;
    Value key;  // the order key as stored in the index (the record number in natural order)
    std::vector<Value> fields;
};

// A table cursor that fetches rows in blocks in index order and serves skips from a block while
// it is younger than the read-ahead age and this process has not written since. Blocks start
// small, because a seek is often followed by a few skips only, and grow fourfold with every
// further block of an uninterrupted walk. Seeks, go-top and go-to always read afresh.
//
// An engine supplies the fetches; they return rows in the order asked for.
//
// A new record is written whole. append() reserves its record number, locks it and makes it the
// current record (holdNew) without storing it; put() fills its fields in memory; the record goes
// to the database in one statement, with every field, at the next commit, unlock, move or append
// (storeHeldNew). Other clients never see it half written, and a process that dies before leaves
// no record at all (its number stays unused).
class ORB_EXPORT BlockCursor : public Table {
public:
    // A go-top reads when the first record is first asked for (or not at all, when a seek or
    // go-to comes first): attaching an order and going to the top at once costs one read.
    void goTop() override {
        storeHeldNew();
        walk_ = walkHint_;
        walkHint_ = false;
        gotoPending_ = false;
        topPending_ = true;
    }
    void goBottom() override {
        storeHeldNew();
        dropHints();
        fetchFirst(false);
    }
    void skip(int64_t n = 1) override;
    // A go-to reads, like a go-top, when the record is first asked for; a lock of the record
    // asked for first (lockCurrent) may be taken with that read.
    void goTo(int64_t recno) override;
    bool lockCurrent(int attempts) override;
    bool eof() const override {
        settle();
        return eof_;
    }
    bool bof() const override {
        settle();
        return bof_;
    }
    int64_t recno() const override;
    bool deleted() const override { return !eof() && cur().deleted; }
    Value get(int pos) const override;
    bool seek(const Value& key) override;
    Value orderKey() const override { return eof() ? Value() : cur().key; }
    void walkToEnd() override { walkHint_ = true; }
    // What the cursor holds was read with rights its connection no longer has (the connection
    // went on as another role): the current record is read again when it is next asked for, an
    // empty table from the top again, and no block read before serves a skip. A held new record
    // stays as it is.
    void readAgain();

    static constexpr int kFirstBlock = 8;
    static constexpr int kMaxBlock = 1024;
    // A seek on a text key reads the records that begin with the value (a folder's children, the
    // lines of one user) in one read of up to this many.
    static constexpr int kGroupBlock = 64;
    // A seek's group and a go-to's record come with this many records after them, so that the
    // step that ends a folder's walk, or the step after a return to a saved place, needs no read.
    static constexpr int kTail = 4;

protected:
    // The first rows in the order (forward) or the last ones (backward), at most limit.
    virtual std::vector<Row> fetchEdge(bool forward, int limit) = 0;
    // The rows after (forward) or before `from` in the order, at most limit.
    virtual std::vector<Row> fetchAfter(const Row& from, bool forward, int limit) = 0;
    // The record with that number, deleted or not, then at most `after` rows after it in the
    // order, in one read; empty when there is no such record.
    virtual std::vector<Row> fetchRecno(int64_t recno, int after) = 0;
    // The rows whose key is >= want in the order, at most limit. When `below` is given: at most
    // limit rows with a key < below, then at most `after` rows from below on, in one read.
    virtual std::vector<Row> fetchFrom(const Value& want, const std::optional<Value>& below, int limit, int after) = 0;
    // fetchRecno with a first try of the record's lock made in the same read, where the engine
    // can: *locked is then whether it was had (a record that is not there is not locked).
    // Nothing in *locked: the lock is still to be tried.
    virtual std::vector<Row> fetchRecnoLocking(int64_t recno, int after, std::optional<bool>* locked) {
        locked->reset();
        return fetchRecno(recno, after);
    }
    // A count of this process's writes to the database: a block read before a write is stale.
    virtual uint64_t writeCount() const = 0;
    virtual std::chrono::milliseconds readAheadAge() const = 0;
    // The type of the current order's key (C, D, N, L) and the order's name for messages.
    virtual char keyType() const = 0;
    // The size of the first block after a seek or go-top: where a round trip costs more than
    // reading a few more rows, an engine starts bigger.
    virtual int firstBlock() const { return kFirstBlock; }
    // The block of a walk to the end (walkToEnd).
    virtual int walkBlock() const { return kMaxBlock; }

    // Writes the new record in one statement (its number reserved, its fields as put) and reads
    // back its key. Throws rt::Error when it cannot be stored.
    virtual void storeNew(Row& row) = 0;
    // Takes the number of the held new record when it has none yet (0) and it is asked for.
    virtual void reserveHeld(Row& /*row*/) {}
    // Makes `row`, a new record not yet stored, the current record.
    void holdNew(Row row);
    bool holdsNew() const { return newHeld_; }
    // Fills a field of the held new record, in memory. A value that does not fit is refused, as in
    // any record, and changes nothing.
    void putNew(int pos, const Value& value);
    // Gives the held new record up: it is never stored; the cursor goes to end of file.
    void dropNew();
    // Stores the held new record, if any. When that fails the record does not exist: the cursor
    // goes to end of file and the error is thrown.
    void storeHeldNew();

    Row& cur() { return rows_[pos_]; }
    const Row& cur() const { return rows_[pos_]; }
    // Makes `row` the only row held (after a write changed it): the next skip reads afresh.
    void holdOnly(Row row);
    void setBof(bool b) { bof_ = b; }
    void setEof();
    void rangeCheck(int pos) const;

private:
    // Reads what a go-top or go-to left to be read.
    void settle() const {
        if (topPending_) const_cast<BlockCursor*>(this)->fetchFirst(true);
        if (gotoPending_) const_cast<BlockCursor*>(this)->readRecno(pendingRecno_);
    }
    void dropHints() {
        topPending_ = gotoPending_ = false;
        walk_ = walkHint_ = false;
    }
    void readRecno(int64_t recno);
    void placeAt(int64_t recno, std::vector<Row> rows);
    void setBuffer(std::vector<Row> rows, bool forward, bool complete);
    bool bufferCurrent() const;
    void fetchFirst(bool forward);
    bool readOn(const Row& from, bool forward);
    bool stepForward();
    bool stepBack();
    // The block's invariants, checked at each change in the checked builds (value/orb_assert.h).
    void checkBlock() const;

    std::vector<Row> rows_;
    size_t pos_ = 0;
    bool forward_ = true;
    bool complete_ = false;
    bool eof_ = true;
    bool bof_ = false;
    uint64_t writesAtFetch_ = 0;
    std::chrono::steady_clock::time_point fetchedAt_;
    int block_ = kFirstBlock;
    bool newHeld_ = false;
    bool topPending_ = false;
    bool gotoPending_ = false;
    int64_t pendingRecno_ = 0;
    bool walkHint_ = false;  // walkToEnd() was said for the next go-top or seek
    bool walk_ = false;      // the present walk goes to the end
};

}  // namespace rt::table
