// The routines Keystead offers for calls by name, and the two small ones the window itself does
// not use.
#include "keystead.h"
#include "os/os.h"
#include "symbols/symbols.h"

namespace keystead {

using rt::Value;

Value GetDirList(const Value& cDirectory) {
    Value aDirs = Value::array();
    if (!cDirectory.isText()) return aDirs;
    for (const rt::os::DirEntry& entry : rt::os::directoryList(cDirectory.text(), "D")) {
        if (entry.attributes.find('D') == std::string::npos) continue;
        if (entry.name == "." || entry.name == "..") continue;
        aDirs.items().push_back(Value(entry.name));
    }
    return aDirs;
}

bool EMPTYFUNC() { return true; }

void registerRoutines() {
    auto& r = rt::routines();
    r.add("MAIN", [](rt::Args a) { return Main(a); });
    r.add("CFG_SAVE", [](rt::Args a) {
        CFG_SAVE(rt::arg(a, 0), rt::arg(a, 1));
        return Value();
    });
    r.add("CFG_RESTORE", [](rt::Args a) {
        CFG_RESTORE(rt::arg(a, 0), rt::arg(a, 1));
        return Value();
    });
    r.add("GETDIRLIST", [](rt::Args a) { return GetDirList(rt::arg(a, 0)); });
    r.add("EMPTYFUNC", [](rt::Args) { return Value(EMPTYFUNC()); });
    r.add("CFG_IMPORT", [](rt::Args a) {
        CFG_IMPORT(rt::arg(a, 0));
        return Value();
    });
    r.add("CFG_EXPORT", [](rt::Args a) {
        CFG_EXPORT(rt::arg(a, 0));
        return Value();
    });
    r.add("MYAPPQUIT", [](rt::Args a) {
        MyAppQuit(rt::arg(a, 0));
        return Value();
    });
    r.add("APPSYS", [](rt::Args) {
        AppSys();
        return Value();
    });
    r.add("DBESYS", [](rt::Args) {
        dbeSys();
        return Value();
    });
}

}  // namespace keystead
