// Keystead's configuration entries: their stored forms, the default-user flag and mode, save,
// import and export, on real files in a temporary client directory.
#include <QTemporaryDir>

#include "keystead_fixture.h"

namespace keystead_test {
namespace {

using keystead::kBoxHost;
using keystead::kBoxPassword;
using keystead::kBoxSource;
using keystead::kBoxUser;
using keystead::kButtonExport;
using keystead::kButtonImport;
using keystead::kButtonSave;
using keystead::kCheckDefaultUser;

const std::vector<rt::gui::FileFilter> kIniFilters = {{"ini files", "*.ini"}, {"All Files", "*.*"}};

// Every file below a folder with its content.
std::map<std::string, std::string> snapshot(const fs::path& folder) {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(folder))
        if (!e.is_symlink() && e.is_regular_file()) files[e.path().string()] = readFile(e.path());
    return files;
}

TEST_F(KeysteadTest, SaveStoresTrimmedValuesInTheirStoredForms) {
    struct Case {
        std::string host, source, user, password;
        bool defaultUser;
        std::string flag;
    };
    const std::vector<Case> cases = {
        {" db.example ", "  /srv/erp data.db", "ann  ", " pa ss-word! ", false, "0"},
        {"h", "ERP", "u", "Pw-7!", true, "1"},
        {"", "", "", "", false, "0"},  // nothing is validated: empty boxes are stored empty
    };
    const Value oDlg = build();
    for (const Case& c : cases) {
        fs::remove(clientFile());
        setBox(kBoxHost, c.host);
        setBox(kBoxSource, c.source);
        setBox(kBoxUser, c.user);
        setBox(kBoxPassword, c.password);
        varnik::SETDATAXBP(oDlg, Value(kCheckDefaultUser), Value(c.defaultUser));
        ASSERT_TRUE(keystead::CFG_SAVE(oDlg));

        struct Stored {
            const char* key;
            int mode;
            std::string clear;
        };
        for (const Stored& s : std::vector<Stored>{{"FS_HOST", 4, c.host},
                                                   {"FS_SOURCE", 4, c.source},
                                                   {"FS_UID", 4, c.user},
                                                   {"FS_PWD", 2, c.password}}) {
            const std::string stored = raw(s.key);
            EXPECT_EQ(stored.substr(0, 2), std::to_string(s.mode) + ":") << s.key << " " << stored;
            EXPECT_EQ(varnik::decode(stored, s.mode), rt::text::trim(s.clear)) << s.key;
        }
        EXPECT_EQ(raw("DEFA_FSUSER_YN"), c.flag);
        const std::string file = readFile(clientFile());
        const std::string password = rt::text::trim(c.password);
        if (!password.empty()) {
            // The passwords hold characters that no stored form has, so a match is the password.
            EXPECT_EQ(file.find(password), std::string::npos) << "clear password in the file";
            EXPECT_EQ(file.find(varnik::encode(password, 4).substr(2)), std::string::npos) << "password only encoded";
        }
    }
}

TEST_F(KeysteadTest, SaveButtonWritesAllFiveEntriesAndLeavesTheOthers) {
    writeTypicalClientCfg();
    const std::string sysUid = raw("SYSUSER_UID"), sysPwd = raw("SYSUSER_PWD");
    build();
    setBox(kBoxHost, "new.example");  // the only change
    click(kButtonSave);

    EXPECT_EQ(decoded("FS_HOST", 4), "new.example");
    EXPECT_EQ(decoded("FS_SOURCE", 4), "ERPDATA");
    EXPECT_EQ(decoded("FS_UID", 4), "own");
    EXPECT_EQ(decoded("FS_PWD", 2), "own-secret");
    EXPECT_EQ(raw("DEFA_FSUSER_YN"), "0");
    EXPECT_EQ(raw("SYSUSER_UID"), sysUid);
    EXPECT_EQ(raw("SYSUSER_PWD"), sysPwd);
    EXPECT_EQ(raw("LANGUAGE"), "0");
    EXPECT_EQ(messages(), std::vector<std::string>{"The settings have been saved.\n" + clientFile().string()});
}

// The server link's entries: restored into check box 317 and box 318 from the file the window is
// filled from, and saved from them as the programs read them. A configuration that names no server
// yet (a new one) shows the link verified, and saving it writes FS_TLS "1"; an older file that
// names a server without the entries shows the link unverified, as the programs connect then. The
// warning of an unverified link shows exactly while a server is named and the box is clear.
TEST_F(KeysteadTest, TheServerLinkEntriesAreShownAndSaved) {
    struct Case {
        std::string name;
        Entries entries;  // besides the typical client configuration's
        bool verified;
        std::string authority;
        std::string savedFlag;
        bool warned;
    };
    const std::vector<Case> cases = {
        {"verified",
         {{"FS_TLS", "1"}, {"FS_TLS_CA", varnik::ENCODE("site-ca.crt", 4)}},
         true,
         "site-ca.crt",
         "1",
         false},
        {"not verified, a path kept",
         {{"FS_TLS", "0"}, {"FS_TLS_CA", varnik::ENCODE("/etc/ca.pem", 4)}},
         false,
         "/etc/ca.pem",
         "0",
         true},
        {"a file written before the entries", {}, false, "", "0", true},
        {"a new configuration: no server named yet", {{"FS_HOST", ""}}, true, "", "1", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(clientFile());
        writeTypicalClientCfg();
        if (!c.entries.empty()) writeCfg(c.entries);
        rt::gui::appWindow()->clear();
        build();
        auto check = part(keystead::kCheckTls);
        ASSERT_NE(check, nullptr);
        EXPECT_EQ(check->value().isLogical() && check->value().logical(), c.verified);
        EXPECT_EQ(text(keystead::kBoxTlsCa), c.authority);
        EXPECT_FALSE(keystead::HasUnsavedEdits(rt::gui::toValue(rt::gui::appWindow())));
        auto warning = part(keystead::kLabelLinkWarning);
        ASSERT_NE(warning, nullptr);
        EXPECT_EQ(warning->isVisible(), c.warned);
        EXPECT_EQ(warning->value().toText(), varnik::SLL("CfgLinkNotVerified"));

        setBox(keystead::kBoxTlsCa, "  " + c.authority + "  ");
        click(kButtonSave);
        EXPECT_EQ(raw("FS_TLS"), c.savedFlag);
        EXPECT_EQ(decoded("FS_TLS_CA", 4), c.authority);
    }
    // Clearing the box for a server is an edit that asks to be saved, and warns; checking it
    // again takes the warning away, and the save stores it.
    setBox(keystead::kBoxHost, "db.example");
    click(keystead::kCheckTls);
    EXPECT_TRUE(keystead::HasUnsavedEdits(rt::gui::toValue(rt::gui::appWindow())));
    EXPECT_TRUE(part(keystead::kLabelLinkWarning)->isVisible());
    click(kButtonSave);
    EXPECT_EQ(raw("FS_TLS"), "0");
    click(keystead::kCheckTls);
    EXPECT_FALSE(part(keystead::kLabelLinkWarning)->isVisible());
    click(kButtonSave);
    EXPECT_EQ(raw("FS_TLS"), "1");
}

TEST_F(KeysteadTest, SaveThatCannotWriteSaysSoInsteadOfSaved) {
    build();
    fs::create_directory(clientFile());  // the configuration cannot be read or replaced
    setBox(kBoxHost, "h");
    click(kButtonSave);
    ASSERT_EQ(messages().size(), 1u);
    EXPECT_NE(messages()[0], "The settings have been saved.");
    EXPECT_NE(messages()[0].find("SysCFG.Dat"), std::string::npos) << messages()[0];
    EXPECT_TRUE(fs::is_directory(clientFile()));
}

TEST_F(KeysteadTest, DefaultUserFlagReadsOnExactlyForTheNumberOne) {
    struct Case {
        std::optional<std::string> flag;  // nullopt: the entry is missing
        bool on;
    };
    const std::vector<Case> cases = {
        {"1", true},  {" 1", true},  {"1.00", true}, {"0", false},          {"", false},
        {"Y", false}, {"10", false}, {"1", true},    {std::nullopt, false},
    };
    const Value oDlg = build();
    for (const Case& c : cases) {
        const std::string label = c.flag ? "'" + *c.flag + "'" : std::string("missing");
        fs::remove(clientFile());
        writeTypicalClientCfg(c.flag.value_or("0"));
        if (!c.flag) {
            // Rewrite the file without the entry.
            std::string text = readFile(clientFile());
            const auto at = text.find("DEFA_FSUSER_YN=");
            text.erase(at, text.find('\n', at) - at + 1);
            std::ofstream(clientFile(), std::ios::trunc) << text;
            ASSERT_EQ(raw("DEFA_FSUSER_YN"), "");
        }
        keystead::CFG_RESTORE(oDlg);
        EXPECT_EQ(checked(), c.on) << label;
        EXPECT_EQ(text(kBoxHost), "db.example") << label;
        EXPECT_EQ(text(kBoxSource), "ERPDATA") << label;
        EXPECT_EQ(text(kBoxUser), c.on ? "sysuser" : "own") << label;
        EXPECT_EQ(text(kBoxPassword), c.on ? "sys-secret" : "own-secret") << label;
        // Off after on: the boxes are enabled again.
        EXPECT_EQ(enabled(kBoxUser), !c.on) << label;
        EXPECT_EQ(enabled(kBoxPassword), !c.on) << label;
    }
}

// Default-user mode shows the system user and saves what it shows; clearing the box brings back
// the own user id and password as they were before, typed or loaded.
TEST_F(KeysteadTest, DefaultUserModeTogglesAndSavesWhatTheBoxesShow) {
    writeTypicalClientCfg("0");
    build();
    ASSERT_FALSE(checked());
    setBox(kBoxUser, " typed ");
    setBox(kBoxPassword, "typed-pw");

    click(kCheckDefaultUser);  // on
    EXPECT_TRUE(checked());
    EXPECT_EQ(text(kBoxUser), "sysuser");
    EXPECT_EQ(text(kBoxPassword), "sys-secret");
    EXPECT_FALSE(enabled(kBoxUser));
    EXPECT_FALSE(enabled(kBoxPassword));
    EXPECT_EQ(raw("DEFA_FSUSER_YN"), "0") << "switching writes nothing";

    click(kButtonSave);
    EXPECT_EQ(raw("DEFA_FSUSER_YN"), "1");
    EXPECT_EQ(decoded("FS_UID", 4), "sysuser");
    EXPECT_EQ(decoded("FS_PWD", 2), "sys-secret");

    click(kCheckDefaultUser);  // off: the boxes open again with what was typed before
    EXPECT_FALSE(checked());
    EXPECT_TRUE(enabled(kBoxUser));
    EXPECT_TRUE(enabled(kBoxPassword));
    EXPECT_EQ(text(kBoxUser), " typed ");
    EXPECT_EQ(text(kBoxPassword), "typed-pw");

    click(kButtonSave);
    EXPECT_EQ(raw("DEFA_FSUSER_YN"), "0");
    EXPECT_EQ(decoded("FS_UID", 4), "typed");
    EXPECT_EQ(decoded("FS_PWD", 2), "typed-pw");
    EXPECT_EQ(messages().size(), 2u);

    // Restored in default-user mode, the window shows the system user; clearing the box shows the
    // own user the file holds. On and off again without typing changes nothing.
    writeTypicalClientCfg("1");
    keystead::CFG_RESTORE(rt::gui::toValue(rt::gui::appWindow()));
    ASSERT_TRUE(checked());
    EXPECT_EQ(text(kBoxUser), "sysuser");
    click(kCheckDefaultUser);  // off
    EXPECT_EQ(text(kBoxUser), "own");
    EXPECT_EQ(text(kBoxPassword), "own-secret");
    click(kCheckDefaultUser);  // on
    EXPECT_EQ(text(kBoxUser), "sysuser");
    click(kCheckDefaultUser);  // off
    EXPECT_EQ(text(kBoxUser), "own");
    EXPECT_EQ(text(kBoxPassword), "own-secret");
}

// A file that holds none of the connection entries (a shell script, say) is no configuration: the
// import refuses it, names it, and leaves every box, the check box and their states as they were.
TEST_F(KeysteadTest, ImportOfAFileWithoutSettingsIsRefusedAndChangesNothing) {
    writeTypicalClientCfg("0");
    QTemporaryDir other;
    struct Case {
        std::string name, content;
    };
    const std::vector<Case> cases = {
        {"script.sh", "#!/bin/sh\nset -e\nexport PATH=/usr/bin\nexec ./start \"$@\"\n"},
        {"other.ini", "[display]\nWIDTH=1024\nLANGUAGE=1\n"},
        {"empty.ini", ""},
    };
    build();
    setBox(kBoxHost, "edited.host");
    setBox(kBoxPassword, "edited-pw");
    click(kCheckDefaultUser);  // on
    auto state = [this] {
        return std::vector<std::string>{text(kBoxHost),           text(kBoxSource),
                                        text(kBoxUser),           text(kBoxPassword),
                                        checked() ? "on" : "off", enabled(kBoxUser) ? "open" : "locked"};
    };
    const auto before = state();
    for (const Case& c : cases) {
        const fs::path chosen = fs::path(other.path().toStdString()) / c.name;
        std::ofstream(chosen) << c.content;
        asked_.clear();
        files_ = {chosen.string()};
        click(kButtonImport);
        EXPECT_EQ(state(), before) << c.name;
        ASSERT_EQ(messages().size(), 1u) << c.name;
        EXPECT_EQ(messages()[0], varnik::SLL("CfgNoEntries") + "\n" + chosen.string()) << c.name;
    }
    // One entry is enough to be a configuration, also an empty one.
    const fs::path one = fs::path(other.path().toStdString()) / "one.ini";
    std::ofstream(one) << "FS_HOST=\n";
    files_ = {one.string()};
    click(kButtonImport);
    EXPECT_EQ(text(kBoxHost), "");
}

TEST_F(KeysteadTest, ImportFillsTheWindowFromTheChosenFileAndWritesNothing) {
    struct Case {
        std::string name;
        Entries entries;
        bool on;
        std::string host, source, user, password;
    };
    const std::vector<Case> cases = {
        {"own user",
         {{"FS_HOST", varnik::encode("imp.host", 4)},
          {"FS_SOURCE", varnik::encode("IMPDB", 4)},
          {"FS_UID", varnik::encode("impuser", 4)},
          {"FS_PWD", varnik::encode("imp-secret", 2)},
          {"DEFA_FSUSER_YN", "0"}},
         false,
         "imp.host",
         "IMPDB",
         "impuser",
         "imp-secret"},
        {"default user: the pair comes from the client file",
         {{"FS_HOST", varnik::encode("imp.host", 4)},
          {"FS_UID", varnik::encode("impuser", 4)},
          {"FS_PWD", varnik::encode("imp-secret", 2)},
          {"SYSUSER_UID", varnik::encode("foreign", 4)},
          {"DEFA_FSUSER_YN", "1"}},
         true,
         "imp.host",
         "",
         "sysuser",
         "sys-secret"},
        {"missing entries", {{"FS_HOST", varnik::encode("only.host", 4)}}, false, "only.host", "", "", ""},
    };
    // The window starts in default-user mode, so an import with the flag off must open the boxes.
    writeTypicalClientCfg("1");
    QTemporaryDir other;
    build();
    for (const Case& c : cases) {
        keystead::CFG_RESTORE(rt::gui::toValue(rt::gui::appWindow()));
        ASSERT_TRUE(checked());
        const fs::path chosen = fs::path(other.path().toStdString()) / (std::to_string(&c - cases.data()) + ".ini");
        writeCfg(c.entries, chosen);
        const auto clientBefore = snapshot(dir_), chosenBefore = snapshot(chosen.parent_path());
        asked_.clear();
        files_ = {chosen.string()};

        click(kButtonImport);
        EXPECT_EQ(checked(), c.on) << c.name;
        EXPECT_EQ(text(kBoxHost), c.host) << c.name;
        EXPECT_EQ(text(kBoxSource), c.source) << c.name;
        EXPECT_EQ(text(kBoxUser), c.user) << c.name;
        EXPECT_EQ(text(kBoxPassword), c.password) << c.name;
        EXPECT_EQ(enabled(kBoxUser), !c.on) << c.name;
        EXPECT_EQ(enabled(kBoxPassword), !c.on) << c.name;
        EXPECT_EQ(snapshot(dir_), clientBefore) << c.name;
        EXPECT_EQ(snapshot(chosen.parent_path()), chosenBefore) << c.name;
        EXPECT_EQ(messages(), std::vector<std::string>{"Done. The settings of this file are now in the window. Press "
                                                       "Save to make them this client's own:\n" +
                                                       chosen.string()})
            << c.name;

        ASSERT_EQ(asked_.front().kind, rt::gui::DialogKind::OpenFile);
        const rt::gui::FileDialogOptions& o = asked_.front().file;
        EXPECT_EQ(o.title, "Import");
        EXPECT_EQ(o.defaultExtension, "ini");
        EXPECT_TRUE(o.existingOnly) << "only an existing file can be chosen";
        EXPECT_EQ(o.fileName, "");
        ASSERT_EQ(o.filters.size(), kIniFilters.size());
        for (size_t i = 0; i < kIniFilters.size(); ++i) {
            EXPECT_EQ(o.filters[i].description, kIniFilters[i].description);
            EXPECT_EQ(o.filters[i].pattern, kIniFilters[i].pattern);
        }
    }
}

TEST_F(KeysteadTest, CancelledDialogsChangeNothingAndSayNothing) {
    writeTypicalClientCfg();
    build();
    setBox(kBoxHost, "edited");
    const auto before = snapshot(dir_);
    for (int button : {kButtonImport, kButtonExport}) {
        files_.clear();  // the user cancels
        click(button);
    }
    EXPECT_EQ(text(kBoxHost), "edited");
    EXPECT_EQ(snapshot(dir_), before);
    EXPECT_TRUE(messages().empty());
}

TEST_F(KeysteadTest, ExportWritesTheClientFileWithTheWindowsUnsavedValues) {
    struct Case {
        std::string name;
        std::optional<std::string> existing;  // the target's content before, if any
    };
    const std::vector<Case> cases = {{"new target", std::nullopt},
                                     {"existing target is replaced", "STALE=1\nFS_HOST=old\n"}};
    writeTypicalClientCfg("0");
    const std::string clientBefore = readFile(clientFile());
    QTemporaryDir out;
    build();
    // Edits that are not saved.
    setBox(kBoxHost, " new.host ");
    setBox(kBoxUser, "editor");
    setBox(kBoxPassword, "edit-pw");
    click(kCheckDefaultUser);
    setBox(kBoxUser, "editor");  // what the (disabled) box shows is what is written
    for (const Case& c : cases) {
        const fs::path target = fs::path(out.path().toStdString()) / (std::to_string(&c - cases.data()) + ".ini");
        if (c.existing) std::ofstream(target) << *c.existing;
        asked_.clear();
        files_ = {target.string()};

        click(kButtonExport);
        EXPECT_EQ(decoded("FS_HOST", 4, target), "new.host") << c.name;
        EXPECT_EQ(decoded("FS_SOURCE", 4, target), "ERPDATA") << c.name;
        EXPECT_EQ(decoded("FS_UID", 4, target), "editor") << c.name;
        EXPECT_EQ(decoded("FS_PWD", 2, target), "sys-secret") << c.name;
        EXPECT_EQ(raw("DEFA_FSUSER_YN", target), "1") << c.name;
        // Every other entry of the client file, as it stands there.
        for (const char* key : {"SYSUSER_UID", "SYSUSER_PWD", "LANGUAGE"})
            EXPECT_EQ(raw(key, target), raw(key)) << c.name << " " << key;
        EXPECT_EQ(raw("STALE", target), "") << c.name;
        EXPECT_EQ(readFile(clientFile()), clientBefore) << c.name;
        EXPECT_EQ(messages(), std::vector<std::string>{"Done. The settings shown in the window were written to:\n" +
                                                       target.string()})
            << c.name;

        ASSERT_EQ(asked_.front().kind, rt::gui::DialogKind::SaveFile);
        const rt::gui::FileDialogOptions& o = asked_.front().file;
        EXPECT_EQ(o.title, "Export");
        EXPECT_EQ(o.fileName, "SysCFG.ini");
        EXPECT_EQ(o.defaultExtension, "ini");
        ASSERT_EQ(o.filters.size(), 2u);
        EXPECT_EQ(o.filters[1].pattern, "*.*");
    }
}

TEST_F(KeysteadTest, ExportThatCannotCopySaysWhatFailedAndLeavesTheTarget) {
    struct Case {
        std::string name;
        bool clientFileThere;
        std::string target;  // relative to a temporary folder
        std::optional<std::string> existing;
        std::string named;  // what the message names
    };
    const std::vector<Case> cases = {
        {"client file missing", false, "old.ini", "OLD=1\n", "SysCFG.Dat"},
        {"client file missing, new target", false, "new.ini", std::nullopt, "SysCFG.Dat"},
        {"target folder missing", true, "no/such/folder/x.ini", std::nullopt, "x.ini"},
    };
    QTemporaryDir out;
    build();
    for (const Case& c : cases) {
        fs::remove(clientFile());
        if (c.clientFileThere) writeTypicalClientCfg();
        const fs::path target = fs::path(out.path().toStdString()) / c.target;
        if (c.existing) std::ofstream(target) << *c.existing;
        asked_.clear();
        files_ = {target.string()};

        click(kButtonExport);
        ASSERT_EQ(messages().size(), 1u) << c.name;
        EXPECT_NE(messages()[0].rfind("Done.", 0), 0u) << c.name;
        EXPECT_NE(messages()[0].find(c.named), std::string::npos) << c.name << ": " << messages()[0];
        if (c.existing)
            EXPECT_EQ(readFile(target), *c.existing) << c.name;
        else
            EXPECT_FALSE(fs::exists(target)) << c.name;
    }
}

}  // namespace
}  // namespace keystead_test
