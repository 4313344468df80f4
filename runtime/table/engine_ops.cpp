// The engine-qualified operations, registered by name for each engine. They work on the engine
// and work-area interfaces only, so every engine gets the same behaviour.
#include "table/engine_ops.h"

#include "symbols/symbols.h"
#include "table/table.h"
#include "symbols/session_globals.h"

namespace rt::table {
namespace {

Engine& engineNamed(const std::string& name) {
    Engine* e = findEngine(name);
    if (!e) throw Error("no table engine is named " + name);
    return *e;
}

// Runs an operation on the current work area's table; false, with the reason kept as the last
// error, when no table is open there or the operation fails.
Value onCurrent(const std::function<Value(Table&)>& op) {
    Table* t = areas().find();
    if (!t) {
        areas().setLastError("no table is open in work area " + std::to_string(areas().current()));
        return Value(false);
    }
    try {
        return op(*t);
    } catch (const Error& e) {
        areas().setLastError(e.what());
        return Value(false);
    }
}

std::string withoutSuffix(std::string name, std::string_view suffix) {
    const std::string upper = text::upper(name);
    if (upper.size() > suffix.size() && upper.compare(upper.size() - suffix.size(), suffix.size(), suffix) == 0)
        name.erase(name.size() - suffix.size());
    return text::trim(name);
}

}  // namespace

void registerEngineOperations(std::string_view engineName) {
    const std::string engine = text::upper(engineName);
    auto reg = [&](const char* suffix, Routine r) { routines().add(engine + suffix, std::move(r)); };

    // (cTable, lExclusive, nAttempts [, cAlias]): the alias defaults to the table name.
    reg(ops::kNetUse, [engine](Args a) {
        const std::string alias = arg(a, 3).isText() ? arg(a, 3).text() : std::string();
        const int attempts = std::max(1, static_cast<int>(arg(a, 2).toNumber()));
        const bool exclusive = arg(a, 1).isLogical() && arg(a, 1).logical();
        try {
            return Value(areas().use(engineNamed(engine), text::trim(arg(a, 0).toText()), alias, exclusive, attempts));
        } catch (const Error& e) {
            areas().setLastError(e.what());
            return Value(false);
        }
    });
    // (cIndexName + ".DBI" [, cKeyExpression])
    reg(ops::kCheckIndex, [](Args a) {
        return onCurrent([&](Table& t) {
            return Value(t.indexUsable(withoutSuffix(arg(a, 0).toText(), ".DBI"),
                                       arg(a, 1).isText() ? arg(a, 1).text() : std::string()));
        });
    });
    // (cKeyExpression, cIndexName)
    reg(ops::kCrtNtxFile, [](Args a) {
        return onCurrent([&](Table& t) {
            t.createIndex(arg(a, 0).text(), withoutSuffix(arg(a, 1).text(), ".DBI"));
            return Value(true);
        });
    });
    // (aIndexNames)
    reg(ops::kSetNtxFile, [](Args a) {
        return onCurrent([&](Table& t) {
            std::vector<std::string> names;
            if (arg(a, 0).isArray()) {
                for (const Value& v : arg(a, 0).items()) names.push_back(withoutSuffix(v.toText(), ".DBI"));
            } else if (arg(a, 0).isText()) {
                names.push_back(withoutSuffix(arg(a, 0).text(), ".DBI"));
            }
            t.setIndexes(names);
            return Value(true);
        });
    });
    // (xKey, ignored): positions on the first record whose key begins with xKey, else at end of file.
    reg(ops::kSeek, [](Args a) { return onCurrent([&](Table& t) { return Value(t.seek(arg(a, 0))); }); });
    reg(ops::kRecNo, [](Args) {
        Table* t = areas().find();
        return Value(t ? t->recno() : int64_t(0));
    });
    // False, with the reason kept as the last error, when a change could not be written; the
    // other work areas are committed all the same.
    reg(ops::kDbCommitAll, [](Args) {
        bool all = true;
        for (int area : areas().usedAreas()) {
            try {
                areas().table(area).commit();
            } catch (const Error& e) {
                areas().setLastError(e.what());
                all = false;
            }
        }
        return Value(all);
    });
    reg(ops::kDbUnlock, [](Args) {
        return onCurrent([](Table& t) {
            t.unlock();
            return Value(true);
        });
    });
    reg(ops::kDbCloseAll, [](Args) {
        areas().closeAll();
        return Value(true);
    });
}

namespace {
std::string engineOfSession() { return text::upper(text::trim(vars().text(rt::session::kEngineName))); }
}  // namespace

Value callSessionEngineOp(std::string_view suffix, Args args) {
    return routines().call(engineOfSession() + std::string(suffix), args);
}

Value callAreaEngineOp(std::string_view suffix, Args args) {
    std::string engine = areas().engineName();
    // With no table in the current work area, the session's engine answers (its operations
    // report that nothing is open).
    if (engine.empty()) engine = engineOfSession();
    return routines().call(engine + std::string(suffix), args);
}

}  // namespace rt::table
