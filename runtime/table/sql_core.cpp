// The SQL table core: the catalogue, tables, indexes, the record append and writes and the common
// part of record locks, shared by every SQL engine (see sql_core.h).
#include "table/sql_core.h"

#include <chrono>
#include <cstdlib>

#include "table/engine_ops.h"
#include "value/orb_assert.h"

namespace rt::table::sql {

int64_t Rows::integer(int row, int col) const {
    const Cell& c = cells[row][col];
    return c ? std::strtoll(c->c_str(), nullptr, 10) : 0;
}

// ---- transactions and the catalogue ----------------------------------------------------------

Transaction::Transaction(Session& s) : s_(s) { s_.exec(s_.beginStatement()); }

Transaction::~Transaction() {
    if (!done_) {
        try {
            s_.exec("ROLLBACK");
        } catch (...) {
        }
    }
}

void Transaction::commit() {
    s_.exec("COMMIT");
    done_ = true;
}

void ensureCatalogue(Session& s, bool create) {
    if (s.tablePresent("_TABLES")) return;
    if (!create) throw Error("it holds no table catalogue");
    const std::string text = s.typeName(ColumnType::Text), int32 = s.typeName(ColumnType::Int32);
    Transaction tx(s);
    s.exec("CREATE TABLE IF NOT EXISTS \"_TABLES\" (\"NAME\" " + text + " PRIMARY KEY, \"ID\" " +
           s.typeName(ColumnType::Int64) + " UNIQUE NOT NULL)");
    s.exec("CREATE TABLE IF NOT EXISTS \"_FIELDS\" (\"TNAME\" " + text + " NOT NULL, \"POS\" " + int32 +
           " NOT NULL, \"NAME\" " + text + " NOT NULL, \"TYPE\" " + text + " NOT NULL, \"WIDTH\" " + int32 +
           " NOT NULL, \"DECIMALS\" " + int32 + " NOT NULL, PRIMARY KEY (\"TNAME\", \"POS\"))");
    s.exec("CREATE TABLE IF NOT EXISTS \"_INDEXES\" (\"TNAME\" " + text + " NOT NULL, \"NAME\" " + text +
           " NOT NULL, \"KEYEXPR\" " + text + " NOT NULL, " +
           (s.keepsIndexDefinition() ? "\"SQLDEF\" " + text + " NOT NULL, " : std::string()) +
           "PRIMARY KEY (\"TNAME\", \"NAME\"))");
    tx.commit();
}

namespace {

// The structure of a table from its rows of "_FIELDS".
Structure structureOf(const Rows& f) {
    Structure fields;
    for (int i = 0; i < f.size(); ++i) {
        Field fd;
        fd.name = f.text(i, 0);
        const std::string type = f.text(i, 1);
        fd.type = static_cast<FieldType>(type.empty() ? 'C' : type[0]);
        fd.width = static_cast<int>(f.integer(i, 2));
        fd.decimals = static_cast<int>(f.integer(i, 3));
        fields.push_back(fd);
    }
    // The catalogue is data: check it before any of its names reaches SQL.
    return checkStructure(fields);
}

ColumnType columnOf(FieldType t) {
    switch (t) {
        case FieldType::Numeric: return ColumnType::Real;
        case FieldType::Logical: return ColumnType::Small;
        default: return ColumnType::Text;
    }
}

}  // namespace

// ---- the table -------------------------------------------------------------------------------

SqlTable::SqlTable(std::shared_ptr<Session> session, std::string name, std::string engineName, bool exclusive)
    : session_(std::move(session)), name_(std::move(name)), engineName_(std::move(engineName)), exclusive_(exclusive) {}

TableInfo Session::readTable(const std::string& table, bool /*exclusive*/) {
    TableInfo info;
    const Rows t = query("SELECT \"ID\" FROM \"_TABLES\" WHERE \"NAME\"=" + param(1), {table});
    if (t.size() == 0) return info;
    info.listed = true;
    info.tableId = t.integer(0, 0);
    info.fields =
        query("SELECT \"NAME\", \"TYPE\", \"WIDTH\", \"DECIMALS\" FROM \"_FIELDS\" WHERE \"TNAME\"=" + param(1) +
                  " ORDER BY \"POS\"",
              {table});
    info.present = tablePresent(table);
    return info;
}

void SqlTable::openTable(int attempts) {
    TableInfo info = session_->readTable(name_, exclusive_);
    try {
        if (!info.listed) throw Error("table " + name_ + " does not exist");
        tableId_ = info.tableId;
        fields_ = structureOf(info.fields);
        if (!info.present) throw Error("table " + name_ + " is in the catalogue but not in the database");
        locks_ = makeLocks();
        if (!locks_->open(exclusive_, attempts))
            throw Error(std::string("table ") + name_ +
                        (exclusive_ ? " is in use by another client" : " is opened exclusively by another client"));
    } catch (...) {
        session_->releaseEarlyOpen();
        throw;
    }
    if (info.withIndexes) {
        indexesRead_ = IndexesRead{std::move(info.indexes), std::move(info.definitions),
                                   std::chrono::steady_clock::now(), session_->writes()};
    }
    structureLoaded();
    setOrder({}, "\"_RECNO\"", 'N');
    goTop();
}

bool SqlTable::indexesReadCurrent() const {
    return indexesRead_ && indexesRead_->writes == session_->writes() &&
           std::chrono::steady_clock::now() - indexesRead_->at < readAheadAge();
}

void SqlTable::closeTable() noexcept {
    try {
        storeHeldNew();
    } catch (...) {
        // Closed without a commit while the database went away: the record is not there.
    }
    try {
        if (locks_) locks_->close();
    } catch (...) {
        // The database is gone, and the locks with it.
    }
}

void SqlTable::setOrder(std::string orderName, std::string keySql, char type) {
    orderName_ = std::move(orderName);
    keySql_ = std::move(keySql);
    keyType_ = type;
    orderChanged();
}

void SqlTable::requireLock() const {
    // A new record is locked when its number is taken.
    if (!exclusive_ && !holdsNew() && !locks_->holds(cur().recno))
        throw Error("record " + std::to_string(cur().recno) + " of " + name_ + " must be locked before it is changed");
}

void SqlTable::put(int pos, const Value& value) {
    rangeCheck(pos);
    if (eof()) throw Error("table " + name_ + ": no record to write at end of file");
    requireLock();
    if (holdsNew()) {
        try {
            session_->requireWritable();
        } catch (...) {
            dropNew();
            throw;
        }
        putNew(pos, value);
        checkHeldNew();
        return;
    }
    session_->requireWritable();
    const Value fitted = fitValue(fields_[pos], value);
    const std::optional<Value> key = writeField(pos, fitted);
    Row row = cur();
    row.fields[pos] = fitted;
    if (key) row.key = *key;
    holdOnly(std::move(row));
}

void SqlTable::setDeleted(bool mark) {
    if (eof()) throw Error("table " + name_ + ": no record to delete at end of file");
    requireLock();
    session_->requireWritable();
    storeHeldNew();
    const std::optional<Value> key = writeDeleted(mark);
    Row row = cur();
    row.deleted = mark;
    if (key) row.key = *key;
    holdOnly(std::move(row));
}

// The record number is reserved and locked at once; the record itself is written with its fields
// later (BlockCursor::storeHeldNew, which calls storeNew).
bool SqlTable::append() {
    try {
        storeHeldNew();
        if (numbersOnStore()) {
            Row row;
            for (const Field& f : fields_) row.fields.push_back(blankValue(f));
            holdNew(std::move(row));
            checkHeldNew();
            return true;
        }
        bool locked = true;
        const int64_t recno = reserveRecord(&locked);
        if (!locked) {
            lastError_ = "the new record " + std::to_string(recno) + " could not be locked";
            return false;
        }
        Row row;
        row.recno = recno;
        for (const Field& f : fields_) row.fields.push_back(blankValue(f));
        holdNew(std::move(row));
        checkHeldNew();
        return true;
    } catch (const Error& e) {
        lastError_ = e.what();
        return false;
    }
}

void SqlTable::reserveHeld(Row& row) {
    bool locked = true;
    const int64_t recno = reserveRecord(&locked);
    if (!locked) throw Error("the new record " + std::to_string(recno) + " could not be locked");
    row.recno = recno;
    checkHeldNew();
}

void SqlTable::checkHeldNew() const {
#ifdef ORB_CHECKED
    if (!holdsNew()) return;
    const int64_t recno = cur().recno;
    ORB_ASSERT(recno > 0 || (recno == 0 && numbersOnStore()), "the held new record's number is reserved");
    ORB_ASSERT(recno == 0 || exclusive_ || locks_->holds(recno), "the held new record's number is locked");
#endif
}

void SqlTable::storeNew(Row& row) {
    std::optional<Value> key = insertRecord(row);
    if (key) row.key = std::move(*key);
    holdOnly(std::move(row));
}

bool SqlTable::lock(int64_t recno, int attempts) {
    if (exclusive_) return true;
    return locks_->lock(recno, attempts);
}

void SqlTable::unlock() {
    try {
        storeHeldNew();
    } catch (...) {
        locks_->unlockAll();
        throw;
    }
    locks_->unlockAll();
}

// ---- indexes ---------------------------------------------------------------------------------

expr::SqlKey SqlTable::translate(std::string_view keyExpression) const {
    return expr::translateKey(expr::Expression::parse(keyExpression), session_->keyDialect(), keyFieldInfos(fields_));
}

std::optional<SqlTable::StoredIndex> SqlTable::storedIndex(const std::string& index) {
    // What the open read of the indexes serves while it is as young as a block read ahead.
    if (indexesReadCurrent()) {
        auto it = indexesRead_->indexes.find(index);
        if (it == indexesRead_->indexes.end()) return std::nullopt;
        return StoredIndex{it->second.keyExpression, it->second.definition};
    }
    Session& s = *session_;
    const bool withDefinition = s.keepsIndexDefinition();
    const Rows r = s.query(std::string("SELECT \"KEYEXPR\"") + (withDefinition ? ", \"SQLDEF\"" : "") +
                               " FROM \"_INDEXES\" WHERE \"TNAME\"=" + s.param(1) + " AND \"NAME\"=" + s.param(2),
                           {name_, index});
    if (r.size() == 0) return std::nullopt;
    return StoredIndex{r.text(0, 0), withDefinition ? r.text(0, 1) : std::string()};
}

bool SqlTable::indexUsable(std::string_view indexName, std::string_view keyExpression) {
    try {
        const std::string index = checkName(indexName, "index");
        const std::optional<StoredIndex> stored = storedIndex(index);
        if (!stored) return false;
        const std::string keySql = translate(stored->keyExpression).sql;
        if (!keyExpression.empty() && translate(keyExpression).sql != keySql) return false;
        const std::string ixName = session_->sqlIndexName(name_, index, tableId_);
        std::optional<std::string> present;
        if (indexesReadCurrent()) {
            auto it = indexesRead_->definitions.find(ixName);
            if (it != indexesRead_->definitions.end()) present = it->second;
        } else {
            present = session_->indexDefinition(ixName);
        }
        const std::string expected =
            session_->keepsIndexDefinition() ? stored->definition : session_->createIndexSql(name_, ixName, keySql);
        return present && *present == expected;
    } catch (const Error& e) {
        lastError_ = e.what();
        return false;
    }
}

void SqlTable::createIndex(std::string_view keyExpression, std::string_view indexName) {
    const std::string index = checkName(indexName, "index");
    const std::string keySql = translate(keyExpression).sql;
    Session& s = *session_;
    const std::string ixName = s.sqlIndexName(name_, index, tableId_);
    storeHeldNew();
    s.requireWritable();
    // The check under the catalogue's lock reads afresh.
    indexesRead_.reset();
    Transaction tx(s);
    // One client builds at a time; another may have built the same index meanwhile, and then
    // there is nothing to do.
    s.lockCatalogueTable("_INDEXES");
    if (!indexUsable(index, keyExpression)) {
        s.exec("DROP INDEX IF EXISTS " + Session::quote(ixName));
        s.exec(s.createIndexSql(name_, ixName, keySql));
        if (s.keepsIndexDefinition()) {
            const std::string definition = s.indexDefinition(ixName).value_or(std::string());
            s.query(s.insertOrReplace("_INDEXES", {"TNAME", "NAME", "KEYEXPR", "SQLDEF"}, {"TNAME", "NAME"}),
                    {name_, index, std::string(keyExpression), definition});
        } else {
            s.query(s.insertOrReplace("_INDEXES", {"TNAME", "NAME", "KEYEXPR"}, {"TNAME", "NAME"}),
                    {name_, index, std::string(keyExpression)});
        }
    }
    tx.commit();
    s.wrote();
}

void SqlTable::setIndexes(const std::vector<std::string>& names) {
    storeHeldNew();
    std::optional<expr::SqlKey> first;
    std::string firstName;
    for (const std::string& n : names) {
        const std::string index = checkName(n, "index");
        const std::optional<StoredIndex> stored = storedIndex(index);
        if (!stored) throw Error("table " + name_ + " has no index " + index);
        expr::SqlKey key = translate(stored->keyExpression);
        if (!first) {
            first = std::move(key);
            firstName = index;
        }
    }
    if (!first)
        setOrder({}, "\"_RECNO\"", 'N');
    else
        setOrder(firstName, first->sql, first->type);
    goTop();
}

// ---- the engine ------------------------------------------------------------------------------

void SqlEngine::attach(std::shared_ptr<Session> session) {
    disconnect();
    session_ = std::move(session);
}

void SqlEngine::disconnect() {
    // Work areas of this engine hold the old connection: close them.
    if (!detached_)
        for (int area : areas().usedAreas())
            if (areas().engineName(area) == name_) areas().close(area);
    session_.reset();
}

std::shared_ptr<Session> SqlEngine::session() const {
    if (!session_) throw Error("no database is connected for the engine " + name_);
    return session_;
}

std::unique_ptr<Table> SqlEngine::open(std::string_view table, bool exclusive, int attempts) {
    const std::string name = checkName(table, "table");
    std::unique_ptr<SqlTable> t = makeTable(session(), name, exclusive);
    t->openTable(attempts);
    return t;
}

bool SqlEngine::exists(std::string_view table) {
    const std::shared_ptr<Session> s = session();
    return s->query("SELECT 1 FROM \"_TABLES\" WHERE \"NAME\"=" + s->param(1), {text::upper(text::trim(table))})
               .size() > 0;
}

void SqlEngine::create(std::string_view table, const Structure& fields) {
    const std::string name = checkName(table, "table");
    const Structure s = checkStructure(fields);
    const std::shared_ptr<Session> keep = session();
    Session& db = *keep;
    db.requireWritable();
    Transaction tx(db);
    db.lockCatalogueTable("_TABLES");
    if (db.query("SELECT 1 FROM \"_TABLES\" WHERE \"NAME\"=" + db.param(1), {name}).size() > 0)
        throw Error("table " + name + " exists already");
    std::string sql = "CREATE TABLE " + Session::quote(name) + " (" + db.recnoColumn() + ", \"_DELETED\" " +
                      db.typeName(ColumnType::Small) + " NOT NULL DEFAULT 0";
    for (const Field& f : s) sql += ", " + Session::quote(f.name) + " " + db.typeName(columnOf(f.type)) + " NOT NULL";
    db.exec(sql + ")");
    const int64_t tableId = db.query("SELECT coalesce(max(\"ID\"), 0) + 1 FROM \"_TABLES\"").integer(0, 0);
    db.query("INSERT INTO \"_TABLES\" (\"NAME\", \"ID\") VALUES (" + db.param(1) + ", " + db.param(2) + ")",
             {name, Value(tableId)});
    std::string insertField =
        "INSERT INTO \"_FIELDS\" (\"TNAME\", \"POS\", \"NAME\", \"TYPE\", \"WIDTH\", \"DECIMALS\") VALUES (";
    for (int i = 1; i <= 6; ++i) insertField += (i > 1 ? ", " : "") + db.param(i);
    insertField += ")";
    for (size_t i = 0; i < s.size(); ++i)
        db.query(insertField, {name, Value(int64_t(i + 1)), s[i].name, std::string(1, static_cast<char>(s[i].type)),
                               Value(int64_t(s[i].width)), Value(int64_t(s[i].decimals))});
    tx.commit();
    db.wrote();
}

void SqlEngine::widenField(std::string_view table, std::string_view field, int width) {
    const std::string name = checkName(table, "table");
    const std::string fieldName = checkName(field, "field");
    const std::shared_ptr<Session> keep = session();
    Session& db = *keep;
    db.requireWritable();
    Transaction tx(db);
    db.lockCatalogueTable("_TABLES");
    const Rows r = db.query("SELECT \"TYPE\", \"WIDTH\" FROM \"_FIELDS\" WHERE \"TNAME\"=" + db.param(1) +
                                " AND \"NAME\"=" + db.param(2),
                            {name, fieldName});
    if (r.size() == 0) throw Error("table " + name + " has no field " + fieldName);
    const std::string type = r.text(0, 0);
    const int64_t present = r.integer(0, 1);
    if (type != "C") throw Error("field " + fieldName + " of table " + name + " is not of character type");
    if (width <= present || width > 4000)
        throw Error("field " + fieldName + " of table " + name + ": the new width must be above " +
                    std::to_string(present) + " and at most 4000");
    db.query("UPDATE \"_FIELDS\" SET \"WIDTH\"=" + db.param(3) + " WHERE \"TNAME\"=" + db.param(1) +
                 " AND \"NAME\"=" + db.param(2),
             {name, fieldName, Value(width)});
    db.padColumn(name, fieldName, width);
    tx.commit();
    db.wrote();
}

std::vector<std::string> SqlEngine::tables() {
    const std::shared_ptr<Session> s = session();
    const Rows r = s->query("SELECT \"NAME\" FROM \"_TABLES\" ORDER BY \"NAME\"" + s->byteOrder());
    std::vector<std::string> out;
    for (int i = 0; i < r.size(); ++i) out.push_back(r.text(i, 0));
    return out;
}

std::vector<std::string> SqlEngine::foreignObjects() {
    const std::shared_ptr<Session> s = session();
    const std::string sql = s->foreignObjectsQuery();
    std::vector<std::string> out;
    if (sql.empty()) return out;
    const Rows r = s->query(sql);
    for (int i = 0; i < r.size(); ++i) out.push_back(r.text(i, 0));
    return out;
}

void registerSqlEngine(std::shared_ptr<Engine> engine) {
    const std::string name = engine->name();
    registerEngine(std::move(engine));
    registerEngineOperations(name);
    installFieldResolver();
}

}  // namespace rt::table::sql
