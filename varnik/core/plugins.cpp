// Calls into the plug-in libraries, found by name in the client directory and loaded once.
#include <QLibrary>
#include <map>
#include <memory>
#include <mutex>

#include "client.h"
#include "contracts/plugin.h"
#include "contracts/varnik.h"

namespace varnik {
namespace {

// The library file of a plug-in: its name with the platform's shared-library suffix.
std::string libraryFile(std::string_view library) { return std::string(library) + ".so"; }

struct Libraries {
    std::mutex mutex;
    std::map<std::string, std::unique_ptr<QLibrary>> loaded;
};

Libraries& libraries() {
    static Libraries l;
    return l;
}

// Resolves a function of a plug-in; nullptr with the reason when the library or the function is
// missing.
contracts::PluginFunction resolve(std::string_view library, std::string_view function, std::string* reason) {
    std::string path;
    try {
        path = clientPath(libraryFile(rt::text::trim(library))).string();
    } catch (const rt::Error& e) {
        *reason = e.what();
        return nullptr;
    }
    std::lock_guard lock(libraries().mutex);
    auto& slot = libraries().loaded[path];
    if (!slot) {
        auto lib = std::make_unique<QLibrary>(QString::fromStdString(path));
        if (!lib->load()) {
            *reason = "the plug-in library " + std::string(library) + " could not be loaded (" +
                      lib->errorString().toStdString() + ")";
            libraries().loaded.erase(path);
            return nullptr;
        }
        slot = std::move(lib);
    }
    auto fn = reinterpret_cast<contracts::PluginFunction>(slot->resolve(std::string(function).c_str()));
    if (!fn) *reason = "the plug-in library " + std::string(library) + " has no function " + std::string(function);
    return fn;
}

}  // namespace

rt::Value CALLDLLFUNC(std::string_view library, std::string_view function, const std::vector<rt::Value>& args) {
    std::string reason;
    contracts::PluginFunction fn = resolve(library, function, &reason);
    if (!fn) {
        SHOWMESS("*UD*" + reason);
        return rt::Value::array({rt::Value(false), rt::Value()});
    }
    rt::Value result;
    try {
        fn(args.data(), args.size(), &result);
    } catch (const rt::Error& e) {
        SHOWMESS("*UD*" + std::string(library) + " " + std::string(function) + ": " + e.what());
        return rt::Value::array({rt::Value(false), rt::Value()});
    }
    return rt::Value::array({rt::Value(true), result});
}

void CALLKVEX(std::string_view library, const rt::Value& argument) {
    if (argument.isText())
        CALLDLLFUNC(library, argument.text());
    else
        CALLDLLFUNC(library, "KVEX_MAIN", {argument});
}

}  // namespace varnik
