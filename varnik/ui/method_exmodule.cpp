// Extension modules: menu methods in libraries of their own ("<code>.dll" in the client
// directory, entry point in contracts/exmodule.h), loaded once and kept until the program ends.
#include <QLibrary>
#include <map>
#include <memory>
#include <mutex>

#include "contracts/exmodule.h"
#include "contracts/varnik.h"
#include "method_internal.h"
#include "os/os.h"

namespace varnik {
namespace {

// The modules loaded. They stay loaded until the program ends: their handlers live on in the forms.
struct Modules {
    std::mutex mutex;
    std::map<std::string, std::unique_ptr<QLibrary>> loaded;
};

Modules& modules() {
    static Modules m;
    return m;
}

}  // namespace

bool runExtensionModule(const std::string& code, std::vector<rt::Value> args) {
    const std::string path = code.empty() ? std::string() : EXMODULEPATH(code + contracts::kExModuleSuffix);
    if (path.empty() || !rt::os::fileExists(path)) {
        SHOWMESS("ModuleNotFd", MessageKind::Warning);
        return false;
    }
    contracts::PluginFunction entry = nullptr;
    {
        std::lock_guard lock(modules().mutex);
        auto& slot = modules().loaded[path];
        if (!slot) {
            auto lib = std::make_unique<QLibrary>(QString::fromStdString(path));
            if (!lib->load()) {
                const std::string reason = lib->errorString().toStdString();
                modules().loaded.erase(path);
                SHOWMESS("ModuleLoadErr", MessageKind::Error, code + contracts::kExModuleSuffix + ": " + reason);
                return false;
            }
            slot = std::move(lib);
        }
        entry = reinterpret_cast<contracts::PluginFunction>(slot->resolve(contracts::kExModuleEntry));
    }
    if (!entry) {
        SHOWMESS("ModuleNoEntry", MessageKind::Error,
                 code + contracts::kExModuleSuffix + ": " + contracts::kExModuleEntry);
        return false;
    }
    rt::Value result;
    try {
        entry(args.data(), args.size(), &result);
    } catch (const rt::Error& e) {
        SHOWMESS("ModuleFailed", MessageKind::Error, code + contracts::kExModuleSuffix + ": " + e.what());
        return false;
    }
    return result.isLogical() && result.logical();
}

}  // namespace varnik
