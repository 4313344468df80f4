// The names of the session globals: the dynamic variables (symbols.h) with the prefix "ZZ" that
// the log-on plug-in KVEX0010 (mostly) sets and the programs, Varnik and the plug-ins read. The
// names are what run-time expressions in menu commands and other data use as well, so they stay
// as they are; code names them only through these constants (scripts/check-names.sh checks that).
#pragma once

namespace rt::session {

// The user id of the session, as entered at log-on (text).
inline constexpr char kUser[] = "ZZUSER";
// The log-in id of the session, under which it is registered and closed (text).
inline constexpr char kLogId[] = "ZZLOGID";
// The session language number: 0 English, 1 German, 2 Chinese (number).
inline constexpr char kLanguage[] = "ZZLANG";
// The code page of the session language, as varnik::languageCodePage gives it (number).
inline constexpr char kLanguageCodePage[] = "ZZLANGCP";
// The name of the database engine the session works with ("SQLITE" or "PGSQL", text).
inline constexpr char kEngineName[] = "ZZDBE_NAME";
// The application mode; its first three characters name the menu table ("SYS" gives SYSMENU).
inline constexpr char kAppMode[] = "ZZAPP_MODE";
// The system title, shown as the launcher's window title (text).
inline constexpr char kSystemTitle[] = "ZZSYSTITLE";
// The object whose cargo carries a quit request: the text "QUIT" in it ends the program.
inline constexpr char kUserThread[] = "ZZUSERTRD";
// The runner's mode: 0 ends the runner when its last form closes, 1 when its window is hidden.
inline constexpr char kMenuMode[] = "ZZMENUMODE";
// The program id the session is registered under ("ORBDESK" in the launcher, the runner's own).
inline constexpr char kMenu[] = "ZZMENU";
// The running program, set by the launcher to "ORBDESK".
inline constexpr char kProgram[] = "ZZPRG";
// Set by the log-on check (CheckSystemUserPwd): true when its refusal has already shown the user why (the user id is
// locked, the site key cannot open the stored password), so that the caller adds no message of its own.
inline constexpr char kLogOnTold[] = "ZZLOGONTOLD";

}  // namespace rt::session
