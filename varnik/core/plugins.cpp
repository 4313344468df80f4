// Calls into the plug-in libraries, found by name in the client directory and loaded once.
#include <QLibrary>
#include <map>
#include <memory>
#include <mutex>

#include "client.h"
#include "contracts/plugin.h"
#include "contracts/varnik.h"
#include "messages.h"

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

// Why a plug-in function cannot be called: the message key and the detail (the library's file
// name and the loader's own words, without the client directory's path).
struct Unresolved {
    const char* key = "PlugInMissing";
    std::string detail;
};

// Resolves a function of a plug-in; nullptr with the reason when the library or the function is
// missing.
contracts::PluginFunction resolve(std::string_view library, std::string_view function, Unresolved* why) {
    const std::string file = libraryFile(rt::text::trim(library));
    std::string path;
    try {
        path = clientPath(file).string();
    } catch (const rt::Error& e) {
        why->detail = e.what();
        return nullptr;
    }
    std::lock_guard lock(libraries().mutex);
    auto& slot = libraries().loaded[path];
    if (!slot) {
        auto lib = std::make_unique<QLibrary>(QString::fromStdString(path));
        if (!lib->load()) {
            // The loader's words name the files it tried by their full paths: the folder is the
            // client directory, which the user does not need.
            QString words = lib->errorString();
            words.replace(QString::fromStdString((clientDir() / "").string()), QString());
            why->detail = words.toStdString();
            libraries().loaded.erase(path);
            return nullptr;
        }
        slot = std::move(lib);
    }
    auto fn = reinterpret_cast<contracts::PluginFunction>(slot->resolve(std::string(function).c_str()));
    if (!fn) {
        why->key = "PlugInOld";
        why->detail = file + ": " + std::string(function);
    }
    return fn;
}

}  // namespace

rt::Value CALLDLLFUNC(std::string_view library, std::string_view function, const std::vector<rt::Value>& args) {
    Unresolved why;
    contracts::PluginFunction fn = resolve(library, function, &why);
    if (!fn) {
        // The start-up hook and the session's set-up both call the session plug-in: a missing
        // library is said once.
        showMessageOnce(why.key, MessageKind::Error, why.detail);
        return rt::Value::array({rt::Value(false), rt::Value()});
    }
    rt::Value result;
    try {
        fn(args.data(), args.size(), &result);
    } catch (const rt::Error& e) {
        SHOWMESS("PlugInFailed", MessageKind::Error,
                 std::string(library) + " " + std::string(function) + ": " + e.what());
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
