// Names for the numbered message ids ("L" + six digits + "A") the programs, Varnik and the
// plug-ins pass to SLL. The ids are the keys of varnik/data/Messages.Dat and stay as they are
// there; the comment above each gives its English text. Named message keys ("FileErr") are
// readable as they are and have no constant. scripts/check-names.sh checks that every id below is
// in the catalogue with the English text its comment gives, and that no numbered id is written out
// anywhere else.
#pragma once

namespace varnik::msg {

// "10.DejaVu Sans": the default font of a window, as point size, dot, family.
inline constexpr char kFont[] = "L000039A";
// "&Remove"
inline constexpr char kRemove[] = "L000040A";
// "&Add"
inline constexpr char kAdd[] = "L000043A";
// "Remove the selected shortcut?"
inline constexpr char kRemoveShortcutAsk[] = "L000399A";
// "&Quit": the configuration tool's quit button; the launcher's has its own id (kQuit).
inline constexpr char kConfigQuit[] = "L000738A";
// "The settings have been saved."
inline constexpr char kSettingsSaved[] = "L001070A";
// "Building the menu ..."
inline constexpr char kBuildingMenu[] = "L001350A";
// "&Log off"
inline constexpr char kLogOff[] = "L002054A";
// "Path:"
inline constexpr char kPath[] = "L002153A";
// "My shortcuts"
inline constexpr char kMyShortcuts[] = "L002254A";
// "&Quit"
inline constexpr char kQuit[] = "L003112A";
// "Done."
inline constexpr char kDone[] = "L003279A";
// "&Save"
inline constexpr char kSave[] = "L003515A";
// "&Info"
inline constexpr char kInfo[] = "L003679A";
// "&Use the system's default user"
inline constexpr char kUseDefaultUser[] = "L003951A";
// "&Change password"
inline constexpr char kChangePassword[] = "L004624A";
// "&Import"
inline constexpr char kImport[] = "L004652A";
// "&Export"
inline constexpr char kExport[] = "L004653A";
// "System upgrade"
inline constexpr char kSystemUpgrade[] = "L004662A";
// "&Upgrade"
inline constexpr char kUpgrade[] = "L004663A";
// "Upgrade the system now? The launcher closes and the upgrade starts."
inline constexpr char kUpgradeNowAsk[] = "L004664A";
// "Quit the program?"
inline constexpr char kQuitProgramAsk[] = "L004952A";
// "Log off now?"
inline constexpr char kLogOffNowAsk[] = "L004954A";
// "Please confirm"
inline constexpr char kPleaseConfirm[] = "L005165A";
// "Host"
inline constexpr char kHost[] = "L005243A";
// "Data source"
inline constexpr char kDataSource[] = "L005244A";
// "Client configuration"
inline constexpr char kClientConfiguration[] = "L005245A";
// "User id"
inline constexpr char kUserId[] = "L005246A";
// "Password"
inline constexpr char kPassword[] = "L005247A";
// "Add to my shortcuts"
inline constexpr char kAddToShortcuts[] = "L005318A";
// "Remove from my shortcuts"
inline constexpr char kRemoveFromShortcuts[] = "L005319A";

}  // namespace varnik::msg
