// Configuration files: reading one entry and saving a list of entries.
//
// File format: INI text, one entry per line.
//   KEY=value        an entry; blanks around the key and around the value are not part of them
//   [SECTION]        a section header
//   ; text, # text   comment lines (the ';' or '#' is the first character that is not a blank)
// Any other line (blank, or without '=') is kept and means nothing. Line ends may be LF or CRLF;
// a leading UTF-8 byte order mark is allowed.
//
// Keys are matched without regard to the case of ASCII letters. Reading finds a key wherever it
// is, sections included: the first line that has it counts.
//
// Saving changes only what it must: a listed key that the file has gets its new value on its
// first line (the text up to and including '=' and the blanks after it is kept as it was); a key
// the file lacks is added
// at the end of the part before the first section header (after its last line that is not
// blank), in the order of the list, with the file's line end. Every other byte of the file - other
// entries, their order, comments, blank lines, sections - stays as it was.
//
// Values are written without quotes. A backslash starts an escape:
//   \\ backslash   \n line feed   \r carriage return   \t tab   \0 NUL
//   \s a blank; written only for a blank at the start or the end of a value, which the reader
//      would otherwise take for padding
// A backslash followed by any other character stands for itself (so a hand-written "C:\data"
// reads as it looks; write "\\" where a backslash is followed by one of the letters above).
// Every value thus survives a round trip, also one with line breaks or leading and trailing blanks.
//
// File names: empty means the client configuration file (varnik::clientConfigFile()). Any other
// name is used as given: a relative name is relative to the current directory, as the user
// chose it in a file dialog (not to the client directory).
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "value/value.h"

namespace varnik {

// The entry's value; an empty text when the file or the key is missing or the file cannot be read.
ORB_EXPORT std::string getCfg(std::string_view key, const std::string& file = "");
// Whether the file has an entry for the key (an empty value counts); false when the file is
// missing or cannot be read.
ORB_EXPORT bool hasCfg(std::string_view key, const std::string& file = "");

// Gives each listed key its value (for a key listed twice, the later value). The file is created
// when missing. It is replaced atomically (a reader sees the old file or the new one, never a cut
// one; a crash leaves one of the two) and the read-modify-write is locked between processes
// ("<file>.lock", waited for up to 10 seconds), so saves of different keys by several processes
// at once lose none. An existing file keeps its permissions.
// Returns false, with the reason in *error when given, when the file cannot be read, locked or
// written (its folder missing or not writable) or a key is unusable (empty, or holding '=', a line
// break or NUL, or starting with '[', ';' or '#'); the file is then unchanged. Never throws for
// such failures. Inside an rt::DataScope (a command stored in data) a file that is not within the
// client directory (fileWithinClientDir) is refused the same way.
ORB_EXPORT bool saveCfg(const std::vector<std::pair<std::string, std::string>>& pairs, const std::string& file = "",
                        std::string* error = nullptr);

// The escaping of values described above, for tools that write configuration files themselves.
ORB_EXPORT std::string escapeCfgValue(std::string_view value);
ORB_EXPORT std::string unescapeCfgValue(std::string_view text);

}  // namespace varnik
