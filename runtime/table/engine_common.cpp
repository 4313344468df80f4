#include "table/engine_common.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "expr/expr.h"
#include "value/orb_assert.h"

namespace rt::table {

std::vector<expr::FieldInfo> keyFieldInfos(const Structure& s) {
    std::vector<expr::FieldInfo> r;
    r.reserve(s.size());
    for (const Field& f : s) r.push_back({f.name, static_cast<char>(f.type), f.width, f.decimals});
    return r;
}

Value seekKeyValue(char keyType, const Value& key, const std::string& table, const std::string& orderName) {
    switch (keyType) {
        case 'C':
            if (key.isText()) return key;
            if (key.isDate()) return Value(key.date().dtos());
            break;
        case 'D':
            if (key.isDate()) return Value(key.date().dtos());
            if (key.isText()) return key;
            break;
        case 'N':
            if (key.isNumber()) return key;
            break;
        case 'L':
            if (key.isLogical()) return Value(key.logical() ? 1 : 0);
            break;
    }
    throw Error("table " + table + ": a seek value of type " + std::string(1, key.typeLetter()) +
                " does not fit the order " + (orderName.empty() ? "by record number" : orderName));
}

bool seekKeyMatches(const Value& stored, const Value& want) {
    if (want.isText()) {
        if (!stored.isText()) return false;
        return stored.text().compare(0, want.text().size(), want.text()) == 0;
    }
    return stored.isNumber() && stored.number() == want.number();
}

std::string characterToWidth(std::string s, const Field& f) {
    if (text::length(s) != static_cast<size_t>(f.width)) s = text::padRight(s, static_cast<size_t>(f.width));
    return s;
}

std::optional<std::string> prefixEnd(const std::string& prefix) {
    if (prefix.empty() || !text::validUtf8(prefix)) return std::nullopt;
    // The last character starts at the last byte that is no continuation byte.
    size_t start = prefix.size() - 1;
    while ((static_cast<unsigned char>(prefix[start]) & 0xC0) == 0x80) --start;
    const auto lead = static_cast<unsigned char>(prefix[start]);
    const size_t length = prefix.size() - start;
    uint32_t cp = length == 1 ? lead : lead & (0xFF >> (length + 1));
    for (size_t i = start + 1; i < prefix.size(); ++i) cp = (cp << 6) | (static_cast<unsigned char>(prefix[i]) & 0x3F);
    ++cp;
    if (cp == 0xD800) cp = 0xE000;  // past the surrogates, which UTF-8 does not encode
    if (cp > 0x10FFFF) return std::nullopt;
    return prefix.substr(0, start) + text::fromCodePoint(cp);
}

// ---- BlockCursor -----------------------------------------------------------------------------

void BlockCursor::holdNew(Row row) {
    storeHeldNew();
    holdOnly(std::move(row));
    bof_ = false;
    newHeld_ = true;
    checkBlock();
}

void BlockCursor::putNew(int pos, const Value& value) {
    ORB_ASSERT(newHeld_, "a field is put into a held new record");
    cur().fields[static_cast<size_t>(pos)] = fitValue(structure()[static_cast<size_t>(pos)], value);
}

void BlockCursor::dropNew() {
    newHeld_ = false;
    setEof();
}

void BlockCursor::storeHeldNew() {
    if (!newHeld_) return;
    newHeld_ = false;
    try {
        storeNew(cur());
    } catch (...) {
        setEof();
        throw;
    }
}

void BlockCursor::skip(int64_t n) {
    storeHeldNew();
    settle();
    if (n == 0) {
        if (!eof_) goTo(cur().recno);
        return;
    }
    for (int64_t i = 0; i < n; ++i)
        if (!stepForward()) break;
    for (int64_t i = 0; i > n; --i)
        if (!stepBack()) break;
}

void BlockCursor::goTo(int64_t recno) {
    storeHeldNew();
    dropHints();
    gotoPending_ = true;
    pendingRecno_ = recno;
}

void BlockCursor::readAgain() {
    if (newHeld_ || topPending_ || gotoPending_) return;
    if (eof_) {
        // A go-top that found nothing is made again; an end reached by a walk stays.
        if (bof_) topPending_ = true;
        return;
    }
    gotoPending_ = true;
    pendingRecno_ = cur().recno;
}

void BlockCursor::readRecno(int64_t recno) {
    gotoPending_ = false;
    placeAt(recno, fetchRecno(recno, kTail));
}

bool BlockCursor::lockCurrent(int attempts) {
    if (!gotoPending_) return !eof() && lock(recno(), attempts);
    gotoPending_ = false;
    const int64_t target = pendingRecno_;
    std::optional<bool> locked;
    placeAt(target, fetchRecnoLocking(target, kTail, &locked));
    if (eof_) return false;
    if (!locked) return lock(target, attempts);
    if (*locked) return true;
    if (attempts <= 1) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(kLockPauseMs));
    return lock(target, attempts - 1);
}

void BlockCursor::placeAt(int64_t recno, std::vector<Row> rows) {
    bof_ = false;
    // A go-to is mostly a return to a saved place, followed by a step or two: they are read with
    // the record, and a walk that goes on reads on small.
    block_ = 1;
    auto at = std::find_if(rows.begin(), rows.end(), [&](const Row& r) { return r.recno == recno; });
    if (at == rows.end()) {
        setEof();
        return;
    }
    std::rotate(rows.begin(), at, at + 1);
    const bool complete = rows.size() < static_cast<size_t>(kTail) + 1;
    setBuffer(std::move(rows), true, complete);
}

int64_t BlockCursor::recno() const {
    if (!eof()) {
        if (newHeld_ && cur().recno == 0) const_cast<BlockCursor*>(this)->reserveHeld(const_cast<Row&>(cur()));
        return cur().recno;
    }
    return const_cast<BlockCursor*>(this)->lastRec() + 1;
}

void BlockCursor::rangeCheck(int pos) const {
    if (pos < 0 || pos >= static_cast<int>(structure().size()))
        throw Error("table " + name() + " has no field number " + std::to_string(pos + 1));
}

Value BlockCursor::get(int pos) const {
    rangeCheck(pos);
    if (eof()) return blankValue(structure()[pos]);
    return cur().fields[pos];
}

bool BlockCursor::seek(const Value& key) {
    storeHeldNew();
    topPending_ = gotoPending_ = false;
    walk_ = walkHint_;
    walkHint_ = false;
    const Value want = seekKeyValue(keyType(), key, name(), orderName());
    // On a text key the read takes the group of records that begin with the value (a walk after a
    // seek mostly covers it) and the few records after it (the walk steps onto the first of them
    // to see the group has ended).
    std::optional<Value> below;
    if (want.isText())
        if (std::optional<std::string> end = prefixEnd(want.text())) below = Value(std::move(*end));
    const int limit = walk_ ? walkBlock() : below ? kGroupBlock : firstBlock();
    std::vector<Row> rows = fetchFrom(want, below, limit, kTail);
    bof_ = false;
    if (rows.empty() || !seekKeyMatches(rows.front().key, want)) {
        setEof();
        return false;
    }
    if (!below) {
        const bool complete = rows.size() < static_cast<size_t>(limit);
        block_ = limit;
        setBuffer(std::move(rows), true, complete);
        return true;
    }
    const auto inGroup = [&](const Row& r) { return !r.key.isText() || r.key.text() < below->text(); };
    const auto tail = std::stable_partition(rows.begin(), rows.end(), inGroup);
    const size_t group = static_cast<size_t>(tail - rows.begin());
    if (group >= static_cast<size_t>(limit)) {
        // The group was cut by the limit and goes on: the rows after it are not next.
        rows.erase(tail, rows.end());
        block_ = limit;
        setBuffer(std::move(rows), true, false);
        return true;
    }
    const bool complete = rows.size() - group < static_cast<size_t>(kTail);
    block_ = 1;
    setBuffer(std::move(rows), true, complete);
    return true;
}

void BlockCursor::holdOnly(Row row) {
    dropHints();
    std::vector<Row> rows;
    rows.push_back(std::move(row));
    setBuffer(std::move(rows), true, false);
}

void BlockCursor::setBuffer(std::vector<Row> rows, bool forward, bool complete) {
    rows_ = std::move(rows);
    pos_ = 0;
    forward_ = forward;
    complete_ = complete;
    eof_ = false;
    writesAtFetch_ = writeCount();
    fetchedAt_ = std::chrono::steady_clock::now();
    checkBlock();
}

void BlockCursor::setEof() {
    topPending_ = gotoPending_ = false;
    walk_ = false;
    rows_.clear();
    pos_ = 0;
    eof_ = true;
    complete_ = false;
    checkBlock();
}

bool BlockCursor::bufferCurrent() const {
    return writeCount() == writesAtFetch_ && std::chrono::steady_clock::now() - fetchedAt_ < readAheadAge();
}

void BlockCursor::fetchFirst(bool forward) {
    topPending_ = false;
    const int first = walk_ ? walkBlock() : firstBlock();
    std::vector<Row> rows = fetchEdge(forward, first);
    bof_ = false;
    if (rows.empty()) {
        setEof();
        bof_ = true;
        return;
    }
    const bool complete = rows.size() < static_cast<size_t>(first);
    setBuffer(std::move(rows), forward, complete);
    block_ = first;
}

bool BlockCursor::readOn(const Row& from, bool forward) {
    // Blocks grow only while a walk uses them up. A block given up because it went stale (the
    // walk paused, or this process wrote) says nothing about how far the walk goes on, so the
    // next one starts small again: a walk that steps once between long pauses, such as the top
    // level of a tree whose folders are filled in between, must not read ever larger blocks to
    // use one record of each.
    if (walk_) {
        // A walk said to go to the end reads on in blocks of its size.
        block_ = walkBlock();
    } else {
        if (!bufferCurrent()) block_ = kFirstBlock / 4;
        block_ = std::min(block_ * 4, kMaxBlock);
    }
    std::vector<Row> rows = fetchAfter(from, forward, block_);
    if (rows.empty()) return false;
    const bool complete = rows.size() < static_cast<size_t>(block_);
    setBuffer(std::move(rows), forward, complete);
    return true;
}

bool BlockCursor::stepForward() {
    if (eof_) return false;
    bof_ = false;
    if (bufferCurrent()) {
        if (forward_ && pos_ + 1 < rows_.size()) {
            ++pos_;
            checkBlock();
            return true;
        }
        if (!forward_ && pos_ > 0) {
            --pos_;
            checkBlock();
            return true;
        }
        if (forward_ && complete_) {
            setEof();
            return false;
        }
    }
    const Row from = cur();
    if (!readOn(from, true)) {
        setEof();
        return false;
    }
    return true;
}

bool BlockCursor::stepBack() {
    if (eof_) {
        goBottom();
        return !eof_;
    }
    if (bufferCurrent()) {
        if (!forward_ && pos_ + 1 < rows_.size()) {
            ++pos_;
            checkBlock();
            return true;
        }
        if (forward_ && pos_ > 0) {
            --pos_;
            checkBlock();
            return true;
        }
    }
    const Row from = cur();
    if (!readOn(from, false)) {
        // Before the first record: stay on it, as the runtime does.
        readRecno(from.recno);
        bof_ = true;
        return false;
    }
    return true;
}

#ifdef ORB_CHECKED
namespace {

// How two keys of one order compare as the database orders them (text by bytes, numbers by
// value): below, equal or above 0; nothing when they are not comparable here.
std::optional<int> keyOrder(const Value& a, const Value& b) {
    if (a.isText() && b.isText()) return a.text().compare(b.text());
    if (a.isNumber() && b.isNumber()) return a.number() < b.number() ? -1 : a.number() > b.number() ? 1 : 0;
    return std::nullopt;
}

// Whether row a comes before row b in the order of the index (key, then record number).
bool comesBefore(const Row& a, const Row& b) {
    const std::optional<int> byKey = keyOrder(a.key, b.key);
    if (!byKey) return true;
    return *byKey < 0 || (*byKey == 0 && a.recno < b.recno);
}

}  // namespace
#endif

// The position is inside the block, an end of file holds no rows, the block's rows follow one
// another in the order of its index (backward for a block read backward), and a held new record
// is the only row.
void BlockCursor::checkBlock() const {
#ifdef ORB_CHECKED
    ORB_ASSERT(eof_ ? rows_.empty() && pos_ == 0 : pos_ < rows_.size(), "the position is inside the block");
    ORB_ASSERT(!newHeld_ || (!eof_ && rows_.size() == 1), "a held new record is the block's only row");
    for (size_t i = 1; i < rows_.size(); ++i)
        ORB_ASSERT(forward_ ? comesBefore(rows_[i - 1], rows_[i]) : comesBefore(rows_[i], rows_[i - 1]),
                   "the block is in the order of its index");
#endif
}

}  // namespace rt::table
