// The file dialogs that name the files of the import and the export: their filters, owner,
// default extension and title (see cfgdialogs.h).
#include "cfgdialogs.h"

#include <optional>

#include "gui/gui.h"
#include "keystead.h"

namespace keystead {

using rt::Value;

namespace {

// A text value's text; any other value (nil, a number) gives an empty text.
std::string textIfText(const Value& v) { return v.isText() ? v.text() : std::string(); }

// The shared set-up of both dialogs: owned by the application window (the runtime centres it on
// its owner and gives the current directory back when it closes), the default extension, the
// filters {description, pattern} in their order, the title.
rt::gui::FileDialogOptions dialogOptions(const Value& cDefExtension, const Value& aFileFilters, const Value& cTitle) {
    rt::gui::FileDialogOptions options;
    options.owner = rt::gui::appWindow();
    options.defaultExtension = textIfText(cDefExtension);
    options.title = textIfText(cTitle);
    if (aFileFilters.isArray())
        for (const Value& f : aFileFilters.items())
            if (f.isArray() && f.items().size() >= 2)
                options.filters.push_back({textIfText(f.items()[0]), textIfText(f.items()[1])});
    return options;
}

Value chosen(const std::optional<std::string>& file) { return file ? Value(*file) : Value(); }

}  // namespace

Value iniFilters() {
    return Value::array(
        {Value::array({Value("ini files"), Value("*.ini")}), Value::array({Value("All Files"), Value("*.*")})});
}

Value LoadFile(const Value& cDefExtension, const Value& aFileFilters, const Value& cTitle,
               const Value& lCreateNewFiles) {
    rt::gui::FileDialogOptions options = dialogOptions(cDefExtension, aFileFilters, cTitle);
    options.existingOnly = !isOn(lCreateNewFiles);
    const Value cFileName = chosen(rt::gui::openFileDialog(options));
    return cFileName;
}

Value Saveas(const Value& cDefaultFile, const Value& cDefExtension, const Value& aFileFilters, const Value& cTitle,
             const Value& lCreateNewFiles) {
    (void)lCreateNewFiles;
    rt::gui::FileDialogOptions options = dialogOptions(cDefExtension, aFileFilters, cTitle);
    options.fileName = textIfText(cDefaultFile);
    options.existingOnly = false;
    const Value cFileName = chosen(rt::gui::saveFileDialog(options));
    return cFileName;
}

}  // namespace keystead
