// Extension marks: a program whose extension module "<code>.dll" is in the client directory is
// shown with a "*" behind its caption (in the tree, the path bar and the shortcut list).
#pragma once

#include <string>

namespace orbdesk {

// True when the extension module file of the program code `cMethod` exists in the client directory.
bool ExModuleExist(const std::string& cMethod);
// "*" when the module of the program code (blanks around it ignored) exists, else "".
std::string ExtMark(const std::string& cLibname);

}  // namespace orbdesk
