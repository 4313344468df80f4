// The file dialogs that name the files of the import and the export (inside Keystead).
#pragma once

#include "value/value.h"

namespace keystead {

// The filters of both file dialogs, in the order they are offered: ini files, then all files.
rt::Value iniFilters();

// An open-file dialog owned by the application window; only an existing file can be chosen unless
// lCreateNewFiles is true. The chosen file's full name, nil when cancelled.
rt::Value LoadFile(const rt::Value& cDefExtension, const rt::Value& aFileFilters, const rt::Value& cTitle,
                   const rt::Value& lCreateNewFiles);

// A save-as dialog offering cDefaultFile. lCreateNewFiles has no effect here. The chosen file's
// full name, nil when cancelled.
rt::Value Saveas(const rt::Value& cDefaultFile, const rt::Value& cDefExtension, const rt::Value& aFileFilters,
                 const rt::Value& cTitle, const rt::Value& lCreateNewFiles);

}  // namespace keystead
