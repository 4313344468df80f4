// Varnik: client directory, texts, the log-on register, plug-in calls, users, module start,
// expressions and records, on a temporary client directory with the real plug-ins and database.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "client.h"
#include "config.h"
#include "contracts/varnik.h"
#include "value/quit.h"
#include "gui/gui.h"
#include "schema.h"
#include "symbols/symbols.h"
#include "../runtime/table_fixture.h"
#include "table/pgsql/pgsql_engine.h"
#include "table/sqlite/sqlite_engine.h"
#include "table/table.h"
#include "client_dir.h"

namespace fs = std::filesystem;
using rt::Value;

namespace {

class VarnikTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = testutil::makeClientDir("varnik");
        ASSERT_FALSE(dir_.empty());
        varnik::init();
        rt::vars().clear();
        rt::vars().set("ZZLANG", Value(0));
        // The database with the system's tables.
        db_ = (dir_ / "orbdesk.db").string();
        ASSERT_TRUE(rt::table::sqlite::connect(db_, true));
        rt::table::Engine& engine = rt::table::sqlite::registerEngine();
        for (const auto& t : orb::schema::systemTables("SYS")) engine.create(t.name, t.fields);
        rt::vars().set("ZZDBE_NAME", Value("SQLITE"));
        rt::gui::setDialogHook([this](const rt::gui::DialogRequest& r) -> std::optional<Value> {
            shown_.push_back(r.detail.empty() ? r.text : r.text + "\n" + r.detail);
            if (r.kind == rt::gui::DialogKind::Confirm) return Value(answerYes_);
            return Value(true);
        });
    }
    void TearDown() override {
        rt::gui::setDialogHook({});
        rt::table::areas().closeAll();
        rt::table::sqlite::disconnect();
        unsetenv(varnik::kClientDirVariable);
        fs::remove_all(dir_);
    }

    void addUser(const std::string& id, const std::string& password) {
        auto users = rt::table::findEngine("SQLITE")->open("USERFLM", false, 1);
        ASSERT_TRUE(users->append());
        users->put("USERID", Value(id));
        users->put("PASSWORD", Value(varnik::ENCODE(password, 2)));
        users->unlock();
    }

    std::vector<std::vector<std::string>> registerRows() {
        std::vector<std::vector<std::string>> rows;
        auto reg = rt::table::findEngine("SQLITE")->open("LOGONREG", false, 1);
        for (reg->goTop(); !reg->eof(); reg->skip(1)) {
            std::vector<std::string> row;
            for (const char* f : {"LOGINID", "HOST", "PROGRAM", "USERID", "LOGON", "LOGOFF"})
                row.push_back(rt::text::trim(reg->get(f).text()));
            rows.push_back(row);
        }
        return rows;
    }

    fs::path dir_;
    std::string db_;
    std::vector<std::string> shown_;
    bool answerYes_ = true;
};

TEST_F(VarnikTest, ClientPathNamesOnlyFilesOfTheClientDirectory) {
    struct Case {
        std::string name;
        bool accepted;
    };
    const std::vector<Case> cases = {{"ORBDESK.EXE", true}, {" QUICKHOP.EXE ", true},
                                     {"../x", false},       {"a/b", false},
                                     {"..", false},         {"", false},
                                     {"a\\b", false},       {"/etc/passwd", false}};
    for (const Case& c : cases) {
        const std::string path = varnik::CLIENTPATH(c.name);
        if (c.accepted)
            EXPECT_EQ(path, (dir_ / rt::text::trim(c.name)).string()) << c.name;
        else
            EXPECT_EQ(path, "") << c.name;
    }
    EXPECT_EQ(varnik::EXMODULEPATH("../P1.dll"), "");
}

// A button's text as a title or message shows it: the access-key mark left out, in each form the
// catalogue writes it, and nothing else changed.
TEST_F(VarnikTest, TextsWithoutTheirAccessKey) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"&Change password", "Change password"},
        {"Ab&melden", "Abmelden"},
        {"修改密码(&C)", "修改密码"},
        {"Save && quit", "Save & quit"},
        {"&&Co", "&Co"},
        {"Plain text", "Plain text"},
        {"trailing &", "trailing &"},
        {"(&) and (&&)", "() and (&)"},
        {"", ""},
    };
    for (const auto& [text, shown] : cases) EXPECT_EQ(varnik::withoutAccessKey(text), shown) << text;
    for (int lang : {0, 1, 2}) {
        rt::vars().set("ZZLANG", Value(lang));
        EXPECT_EQ(varnik::withoutAccessKey(varnik::SLL("L004624A")),
                  (std::vector<std::string>{"Change password", "Passwort ändern", "修改密码"}[lang]));
    }
}

TEST_F(VarnikTest, TextsFollowTheSessionLanguage) {
    struct Case {
        int lang;
        std::string id;
        std::string text;
    };
    const std::vector<Case> cases = {
        {0, "L000043A", "&Add"},     {1, "L000043A", "&Hinzufügen"},
        {2, "L000043A", "添加(&A)"}, {7, "L000043A", "&Add"},  // a language without texts shows English
        {1, "NoSuchId", "NoSuchId"}, {0, " DelErr ", varnik::SLL("DelErr")},
    };
    for (const Case& c : cases) {
        rt::vars().set("ZZLANG", Value(c.lang));
        EXPECT_EQ(varnik::SLL(c.id), c.text) << c.lang << " " << c.id;
    }
    rt::vars().set("ZZLANG", Value(1));
    EXPECT_EQ(varnik::CURR_WEEK(1), "Sonntag");
    EXPECT_EQ(varnik::CURR_WEEK(7), "Samstag");
    EXPECT_EQ(varnik::CURR_WEEK(0), "");
    EXPECT_EQ(varnik::GETLANGLIST(), "English,Deutsch,中文,");
    EXPECT_EQ(varnik::GETLANGNAME(Value(936)), "中文");
    EXPECT_EQ(varnik::GETLANGNAME(Value(1)), "Deutsch");
    EXPECT_EQ(varnik::GETLANGNAME(Value(12345)), "");

    // Without a catalogue every text is its id: visible, never a crash.
    fs::remove(dir_ / "Messages.Dat");
    EXPECT_EQ(varnik::SLL("L000043A"), "L000043A");
    EXPECT_EQ(varnik::GETLANGLIST().back(), ',');
}

TEST_F(VarnikTest, MessagesShowKeysInTheLanguageAndUserTextsAsGiven) {
    varnik::SHOWMESS("ModuleNotFd");
    varnik::SHOWMESS("*UD*exactly this");
    answerYes_ = false;
    EXPECT_FALSE(varnik::SHOWMESSYN("L000399A"));
    answerYes_ = true;
    EXPECT_TRUE(varnik::SHOWMESSYN("*UD*sure?"));
    EXPECT_EQ(shown_, (std::vector<std::string>{"The program module was not found. Please ask your administrator to "
                                                "install it.",
                                                "exactly this", "Remove the selected shortcut?", "sure?"}));
}

TEST_F(VarnikTest, SkinSettingsNameFilesOfTheClientDirectoryOnly) {
    ASSERT_TRUE(
        varnik::saveCfg({{"ORBDESK_FONTSIZE", "11.DejaVu Sans"}, {"ORBDESK_BGPICS", "bg.png"}, {"EVIL", "../x.png"}},
                        (dir_ / "Skins.Dat").string()));
    std::ofstream(dir_ / "bg.png") << "png";
    EXPECT_EQ(varnik::GETSKINSSET("ORBDESK_FONTSIZE"), "11.DejaVu Sans");
    EXPECT_EQ(varnik::GETSKINSFILE("ORBDESK_BGPICS"), (dir_ / "bg.png").string());
    EXPECT_EQ(varnik::GETSKINSFILE("EVIL"), "");
    EXPECT_EQ(varnik::GETSKINSFILE("MISSING"), "");
    fs::remove(dir_ / "bg.png");
    EXPECT_EQ(varnik::GETSKINSFILE("ORBDESK_BGPICS"), "");
}

TEST_F(VarnikTest, LogOnsAreRegisteredAndClosed) {
    ASSERT_TRUE(varnik::APP_ENTER("pc1", "ORBDESK", "ann", "LOG-1"));
    ASSERT_TRUE(varnik::APP_ENTER("pc1", "QUICKHOP", "ann", "LOG-1"));
    auto rows = registerRows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0][0], "LOG-1");
    EXPECT_EQ(rows[0][1], "pc1");
    EXPECT_EQ(rows[0][2], "ORBDESK");
    EXPECT_EQ(rows[0][3], "ann");
    EXPECT_EQ(rows[0][4].size(), 19u);  // YYYY-MM-DD HH:MM:SS
    EXPECT_EQ(rows[0][5], "");
    EXPECT_TRUE(varnik::APP_EXIT("LOG-1"));
    rows = registerRows();
    EXPECT_EQ(rows[1][5].size(), 19u);  // this process's latest log-on of that id is closed
    EXPECT_FALSE(varnik::APP_EXIT("NO-SUCH-ID"));
    // Without a database nothing is registered, and nothing fails.
    rt::table::sqlite::disconnect();
    EXPECT_FALSE(varnik::APP_ENTER("pc1", "ORBDESK", "ann", "LOG-2"));
}

TEST_F(VarnikTest, PluginFunctionsAreCalledByNameAndMissingOnesAreHarmless) {
    Value r = varnik::CALLDLLFUNC("KVEX0010", "InitAppSetting", {Value(false)});
    ASSERT_TRUE(r.isArray());
    EXPECT_TRUE(r.items()[0].logical());
    EXPECT_TRUE(r.items()[1].logical());
    EXPECT_EQ(rt::vars().text("ZZAPP_MODE"), "SYS");
    EXPECT_FALSE(rt::vars().text("ZZSYSTITLE").empty());
    EXPECT_TRUE(rt::vars().get("ZZUSERTRD").isObject());

    struct Case {
        std::string library, function;
    };
    for (const Case& c : std::vector<Case>{{"KVEX9999", "InitAppSetting"},
                                           {"KVEX0010", "NoSuchFunction"},
                                           {"../KVEX0010", "RunAppSet"}}) {
        shown_.clear();
        r = varnik::CALLDLLFUNC(c.library, c.function);
        ASSERT_TRUE(r.isArray());
        EXPECT_FALSE(r.items()[0].logical()) << c.library << " " << c.function;
        EXPECT_TRUE(r.items()[1].isNil());
        ASSERT_EQ(shown_.size(), 1u);
        EXPECT_NE(shown_[0].find(c.library.substr(c.library.rfind('/') + 1)), std::string::npos) << shown_[0];
    }
    // By name, as run-time code calls them.
    r = rt::routines().call("CALLDLLFUNC", {Value("KVEX0010"), Value("RunAppSet"), Value(2), Value(true)});
    EXPECT_TRUE(r.items()[1].logical());
}

TEST_F(VarnikTest, InitAppSettingOpensTheConfiguredDatabaseOrSaysWhatFailed) {
    rt::table::sqlite::disconnect();
    struct Case {
        std::vector<std::pair<std::string, std::string>> config;
        bool ok;
        std::string messagePart;
    };
    std::ofstream(dir_ / "garbage.db") << "not a database at all, just text";
    const std::vector<Case> cases = {
        {{}, true, ""},  // no entries: the client directory's database
        {{{"FS_SOURCE", varnik::ENCODE(db_, 4)}}, true, ""},
        {{{"FS_SOURCE", varnik::ENCODE((dir_ / "garbage.db").string(), 4)}}, false, "garbage.db"},
        {{{"FS_SOURCE", varnik::ENCODE((dir_ / "missing.db").string(), 4)}}, false, "missing.db"},
        {{{"FS_HOST", varnik::ENCODE("db.example.lan", 4)}}, false, "db.example.lan"},
    };
    for (const Case& c : cases) {
        fs::remove(varnik::clientConfigFile());
        if (!c.config.empty()) {
            ASSERT_TRUE(varnik::saveCfg(c.config));
        }
        shown_.clear();
        const Value r = varnik::CALLDLLFUNC("KVEX0010", "InitAppSetting", {Value(true)});
        EXPECT_EQ(r.items()[1].logical(), c.ok) << c.messagePart;
        if (c.ok) {
            EXPECT_EQ(rt::vars().text("ZZDBE_NAME"), "SQLITE");
            EXPECT_TRUE(rt::table::findEngine("SQLITE")->exists("USERFLM"));
        } else {
            ASSERT_EQ(shown_.size(), 1u);
            EXPECT_NE(shown_[0].find(c.messagePart), std::string::npos) << shown_[0];
        }
    }
}

// A configuration that names a server opens the server engine with the configured user, or the
// system's default user when the flag is on; a failure names host and database, never the
// password, and gives false.
TEST_F(VarnikTest, InitAppSettingOpensTheServerTheConfigurationNames) {
    const auto cluster = testutil::pgCluster();
    if (!cluster) GTEST_SKIP() << testutil::kNoCluster;
    testutil::PgTempDatabase db;
    {
        std::string error;
        ASSERT_TRUE(rt::table::pgsql::connect(db.connection(), true, &error)) << error;
        rt::table::Engine& engine = rt::table::pgsql::registerEngine();
        for (const auto& t : orb::schema::systemTables("SYS")) engine.create(t.name, t.fields);
        rt::table::pgsql::disconnect();
    }
    const std::string host = cluster->host + ":" + cluster->port;  // the socket folder and port
    const std::string wrong = "not-the-Pw-4471";
    struct Case {
        std::string label;
        std::string database, user, password, flag, sysUser, sysPassword;
        bool ok;
    };
    const std::vector<Case> cases = {
        {"own user", db.name(), cluster->user, cluster->password, "0", "", "", true},
        {"default user", db.name(), "nobody", wrong, "1", cluster->user, cluster->password, true},
        {"wrong password", db.name(), cluster->user, wrong, "0", cluster->user, cluster->password, false},
        {"default user, wrong password", db.name(), cluster->user, cluster->password, " 1.0", cluster->user, wrong,
         false},
        {"missing database", "orb_missing_db", cluster->user, cluster->password, "0", "", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove(varnik::clientConfigFile());
        ASSERT_TRUE(varnik::saveCfg({{"FS_HOST", varnik::ENCODE(host, 4)},
                                     {"FS_SOURCE", varnik::ENCODE(c.database, 4)},
                                     {"FS_UID", varnik::ENCODE(c.user, 4)},
                                     {"FS_PWD", varnik::ENCODE(c.password, 2)},
                                     {"DEFA_FSUSER_YN", c.flag},
                                     {"SYSUSER_UID", varnik::ENCODE(c.sysUser, 4)},
                                     {"SYSUSER_PWD", varnik::ENCODE(c.sysPassword, 2)}}));
        shown_.clear();
        ::testing::internal::CaptureStderr();
        const Value r = varnik::CALLDLLFUNC("KVEX0010", "InitAppSetting", {Value(true)});
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(r.items()[1].logical(), c.ok);
        if (c.ok) {
            EXPECT_EQ(rt::vars().text("ZZDBE_NAME"), "PGSQL");
            EXPECT_TRUE(rt::table::findEngine("PGSQL")->exists("USERFLM"));
            EXPECT_TRUE(shown_.empty());
        } else {
            ASSERT_EQ(shown_.size(), 1u);
            EXPECT_NE(shown_[0].find(cluster->host), std::string::npos) << shown_[0];
            EXPECT_NE(shown_[0].find(c.database), std::string::npos) << shown_[0];
            for (const std::string& secret : {wrong, cluster->password}) {
                EXPECT_EQ(shown_[0].find(secret), std::string::npos);
                EXPECT_EQ(err.find(secret), std::string::npos);
            }
        }
        rt::table::pgsql::disconnect();
    }
}

TEST_F(VarnikTest, UsersAreCheckedAgainstTheStoredPassword) {
    addUser("ann", "secret99");
    addUser("bob", "other-pw");
    struct Case {
        std::string user, password;
        bool accepted;
    };
    const std::vector<Case> cases = {{"ann", "secret99", true},
                                     {"ANN", "secret99", true},
                                     {"ann", "secret9", false},
                                     {"ann", "secret99 ", false},
                                     {"ann", "other-pw", false},
                                     {"nobody", "secret99", false},
                                     {"", "", false}};
    std::set<std::string> logIds;
    for (const Case& c : cases) {
        rt::vars().set("ZZUSER", Value(""));
        // false: the check alone, without the log-on dialog for refused values.
        const Value r = varnik::CALLDLLFUNC("KVEX0010", "CheckSystemUserPwd",
                                            {Value(c.user), Value(c.password), Value(2), Value(false)});
        EXPECT_EQ(r.items()[1].logical(), c.accepted) << c.user << "/" << c.password;
        if (c.accepted) {
            EXPECT_EQ(rt::vars().text("ZZUSER"), "ann");
            EXPECT_EQ(rt::vars().number("ZZLANG"), 2);
            EXPECT_EQ(rt::vars().number("ZZLANGCP"), 936);
            EXPECT_EQ(varnik::GETPASSWORD(), c.password);
            logIds.insert(rt::vars().text("ZZLOGID"));
        } else {
            EXPECT_EQ(rt::vars().text("ZZUSER"), "");
        }
    }
    EXPECT_EQ(logIds.size(), 2u);  // a new log-in id for each log-on
}

// The log-on dialog, answered as a user would: a wrong password first, then the right one; and
// cancel.
TEST_F(VarnikTest, TheLogOnDialogAllowsAnotherAttemptAndCancelGivesFalse) {
    addUser("ann", "secret99");
    std::vector<std::string> passwords = {"wrong", "secret99"};
    int answered = 0;
    bool cancel = false;
    std::function<void()> answer = [&] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!dialog || dialog->objectName() != "LogOnDialog") {
            QTimer::singleShot(20, answer);
            return;
        }
        if (cancel) {
            dialog->reject();
            return;
        }
        dialog->findChild<QLineEdit*>("user")->setText("ann");
        dialog->findChild<QLineEdit*>("password")->setText(QString::fromStdString(passwords[answered]));
        dialog->findChild<QComboBox*>("language")->setCurrentIndex(1);
        ++answered;
        dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
        if (answered < static_cast<int>(passwords.size())) QTimer::singleShot(20, answer);
    };
    QTimer::singleShot(20, answer);
    Value r = varnik::CALLDLLFUNC("KVEX0010", "CheckSystemUser");
    EXPECT_TRUE(r.items()[1].logical());
    EXPECT_EQ(answered, 2);
    EXPECT_EQ(rt::vars().text("ZZUSER"), "ann");
    EXPECT_EQ(rt::vars().number("ZZLANG"), 1);

    cancel = true;
    QTimer::singleShot(20, answer);
    r = varnik::CALLDLLFUNC("KVEX0010", "CheckSystemUser");
    EXPECT_FALSE(r.items()[1].logical());
}

TEST_F(VarnikTest, AModuleReceivesItsValuesInOrderAndThePasswordPrivately) {
    const fs::path module = dir_ / "MODULE.EXE";
    fs::create_symlink(VARNIK_helper_module, module);
    const fs::path out = dir_ / "module.out";
    setenv("ORB_TEST_OUT", out.c_str(), 1);
    const std::string password = "pa ss;$(touch /tmp/x)";
    ASSERT_TRUE(varnik::OPENMODULEFORM({Value(module.string()), Value("LOG-1"), Value("ann"), Value(password), Value(2),
                                        Value("FRM0238 "), Value("USRMENU"), Value(), Value(), Value()}));
    for (int i = 0; i < 500 && !fs::exists(out); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    unsetenv("ORB_TEST_OUT");
    std::ifstream in(out);
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(content.find("argc=7\n"), std::string::npos) << content;  // trailing absent values left out
    EXPECT_NE(content.find("arg1=LOG-1\narg2=ann\narg3=\narg4=2\narg5=FRM0238 \narg6=USRMENU\n"), std::string::npos)
        << content;
    EXPECT_NE(content.find("secret=" + password + "\n"), std::string::npos) << content;
    const std::string cmdline = content.substr(content.find("cmdline="));
    EXPECT_EQ(cmdline.find("pa ss"), std::string::npos) << cmdline;

    shown_.clear();
    EXPECT_FALSE(varnik::OPENMODULEFORM({Value((dir_ / "MISSING.EXE").string()), Value("LOG-1")}));
    EXPECT_EQ(shown_, (std::vector<std::string>{varnik::SLL("ModuleNotFd")}));
}

TEST_F(VarnikTest, RunHandleEventDeliversTheEventToItsPart) {
    auto button = rt::gui::PushButton::create(nullptr, 301, {10, 10, 60, 22}, "Add");
    std::vector<int> seen;
    button->setHandler(rt::gui::kActivate, [&](const rt::gui::Event& e) { seen.push_back(e.source->id()); });
    rt::gui::postEvent(rt::gui::kActivate, {}, {}, button);
    const rt::gui::Event e = rt::gui::nextEvent(1000);
    ASSERT_EQ(e.code, rt::gui::kActivate);
    Value r =
        varnik::CALLDLLFUNC("KVEX0008", "RunHandleEvent", {Value(e.code), e.mp1, e.mp2, rt::gui::toValue(e.source)});
    EXPECT_TRUE(r.items()[1].logical());
    EXPECT_EQ(seen, (std::vector<int>{301}));
    // No source, or a source without a handler for the code: nothing runs, nothing breaks.
    r = varnik::CALLDLLFUNC("KVEX0008", "RunHandleEvent", {Value(rt::gui::kActivate), Value(), Value(), Value()});
    EXPECT_FALSE(r.items()[1].logical());
    r = varnik::CALLDLLFUNC("KVEX0008", "RunHandleEvent",
                            {Value(rt::gui::kKeyboard), Value(20), Value(), rt::gui::toValue(button)});
    EXPECT_FALSE(r.items()[1].logical());
    EXPECT_EQ(seen.size(), 1u);
    button->destroy();
}

TEST_F(VarnikTest, ExpressionsRunAndTheirErrorsBecomeMessages) {
    EXPECT_EQ(varnik::EVALEXP("EXP:SLL('L002054A') + '!'").text(), "&Log off!");
    rt::routines().add("TESTCOUNTER", [](rt::Args a) {
        rt::vars().set("nCounted", Value(rt::vars().number("nCounted") + rt::arg(a, 0).toNumber()));
        return Value();
    });
    varnik::EVALEXP("EXP:TESTCOUNTER(5)");
    EXPECT_EQ(rt::vars().number("nCounted"), 5);
    for (const char* bad : {"EXP:1 +", "EXP:NOSUCHROUTINE()", "EXP:'a' + 1"}) {
        shown_.clear();
        EXPECT_TRUE(varnik::EVALEXP(bad).isNil());
        EXPECT_EQ(shown_.size(), 1u) << bad;
    }
}

TEST_F(VarnikTest, RecordHelpersAppendAndLockInTheCurrentWorkArea) {
    rt::table::areas().select(1);
    ASSERT_TRUE(rt::routines().call("SQLITE_NET_USE", {Value("USERMENU"), Value(false), Value(5)}).logical());
    ASSERT_TRUE(varnik::ADDREC(5));
    rt::table::Table& t = rt::table::areas().table();
    const int64_t recno = t.recno();
    EXPECT_TRUE(t.locked(recno));
    t.unlock();
    EXPECT_TRUE(varnik::REC_LOCK(5));
    EXPECT_TRUE(t.locked(recno));
    t.unlock();
    t.goTo(recno + 10);  // end of file: nothing to lock
    EXPECT_FALSE(varnik::REC_LOCK(1));
    rt::table::areas().closeAll();
    EXPECT_FALSE(varnik::ADDREC(1));
}

TEST_F(VarnikTest, TheQuitChannelCarriesQuitFromAThreadOrASignal) {
    auto channel = varnik::quitChannel();
    EXPECT_EQ(channel->cargo(), "");
    std::thread([&] { channel->setCargo("quit"); }).join();
    EXPECT_EQ(channel->cargo(), "quit");
    channel->setCargo("");
    varnik::installQuitSignals();
    std::raise(SIGTERM);
    EXPECT_EQ(channel->cargo(), "QUIT");
    rt::resetQuitSignal();
    EXPECT_EQ(channel->cargo(), "");
}

}  // namespace
