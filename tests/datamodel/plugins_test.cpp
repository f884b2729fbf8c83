/*
 * Exercises TPlugins: the numbered plug-in list file it saves and reads back, and the run that
 * calls each active entry of one hook type in turn against one shared PluginValues. AddPlugin
 * hooks a named procedure, by default from the test library, to a type, so each test can build its
 * list from those C procedures. RunPlugins works in the calling thread and reports Changed, Failed
 * and Problems. FirePlugins runs the same work on a worker and hands a copy of the values to a
 * callback, which is only reached while events are processed. Free functions name the types and
 * warn of entries hooked to types the server never calls.
 */
#include "datamodel/plugins.h"

#include "datamodel/helpers.h"
#include "support/datafilereports.h"
#include "support/patience.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QObject>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

using namespace parvex;
namespace fs = std::filesystem;

namespace {

class PluginsTest : public ::testing::Test {
protected:
    // Each test gets its own data folder, named from the process id and the test name. It is
    // emptied first so that a file left by an earlier run cannot be read back as saved data.
    void SetUp() override {
        data = fs::temp_directory_path() / ("parvex-plugins-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(data);
        fs::create_directories(data);
    }
    void TearDown() override { fs::remove_all(data); }

    // Adds an entry whose name and procedure are both proc, pointing at the test library unless
    // another is given. It is returned by reference so a test can switch the entry off or rename
    // it; every other field stays as Add made it.
    TPluginItem& AddPlugin(TPlugins& list, int type, const std::string& proc,
                           const std::string& library = PARVEX_TEST_PLUGIN) {
        TPluginItem& item = list.Add();
        item.Name = proc;
        item.PluginType = type;
        item.DllFile = library;
        item.ProcName = proc;
        return item;
    }

    fs::path data;
};

}  // namespace

TEST_F(PluginsTest, ListFileRoundTripKeepsTheFieldLayout) {
    // The first argument numbers the list, and that number appears in the file name, here
    // Plugins_lst_1.dat under the data folder.
    TPlugins list(1, data.string());
    TPluginItem& item = AddPlugin(list, plgBeforeDelete, "KeepGuard", "/opt/plugins/guard.so");
    item.Inactive = true;
    list.SavePlugins();

    std::ifstream in(data / "Plugins_lst_1.dat", std::ios::binary);
    const std::string content((std::istreambuf_iterator<char>(in)), {});
    // The fields are separated by bars and the line ends in CR LF. The Inactive flag comes first
    // as 1, followed by an integer field, the name, the type as its number (6 for
    // plgBeforeDelete), the library and the procedure.
    EXPECT_EQ(content, "1|0|KeepGuard|6|/opt/plugins/guard.so|KeepGuard\r\n");

    // Constructing a list with the same number reads that file back.
    TPlugins reread(1, data.string());
    ASSERT_EQ(reread.Count(), 1);
    EXPECT_TRUE(reread.Items(0).Inactive);
    EXPECT_EQ(reread.Items(0).PluginType, plgBeforeDelete);
    EXPECT_EQ(reread.Items(0).DllFile, "/opt/plugins/guard.so");
    EXPECT_EQ(reread.Items(0).ProcName, "KeepGuard");
}

TEST_F(PluginsTest, BadLinesAreLeftOutAndBadValuesRefused) {
    { std::ofstream(data / "Plugins_lst_2.dat") << "0|x|Name|15|lib.so|Proc\r\n0|0|Good|15|lib.so|Proc\r\n"; }
    // Collects the reports the loader issues about data files, so the exact message can be
    // compared.
    test::DataFileReports reports;
    TPlugins loaded(2, data.string());
    ASSERT_EQ(loaded.Count(), 1);
    EXPECT_EQ(loaded.Items(0).Name, "Good");
    EXPECT_EQ(reports.Take(), std::vector<std::string>{"Line 1 of \"" + (data / "Plugins_lst_2.dat").string() +
                                                      "\" cannot be read and is left out: 'x' is not a valid "
                                                      "integer value"});

    TPlugins list(3, data.string());
    // A bar in the procedure name would shift the fields of the saved line, so saving throws and
    // no file is created at all.
    AddPlugin(list, plgBeforeAny, "a|b");
    EXPECT_THROW(list.SavePlugins(), Exception);
    EXPECT_FALSE(fs::exists(data / "Plugins_lst_3.dat"));
    // Type names are looked up by number. 14 is the last of the 17 types, 0 to 16, and 17 lies
    // past them, so it gets an empty text.
    EXPECT_EQ(PluginTypeName(14), "On Unknown Command");
    EXPECT_EQ(PluginTypeName(17), "");
}

// The entry of the asked type is switched off and the active entry is hooked to another type, so
// nothing runs. The values keep their defaults, and FirePlugins returns false, which is why it
// needs neither a receiver nor a callback here.
TEST_F(PluginsTest, NothingRunsWithoutAnActivePluginOfTheType) {
    TPlugins list(1, data.string());
    AddPlugin(list, plgBeforeAny, "AllowIt").Inactive = true;
    AddPlugin(list, plgBeforeSite, "AllowIt");
    PluginValues values;
    values.Params = "LIST";
    const PluginRunResult result = list.RunPlugins(plgBeforeAny, values);
    EXPECT_FALSE(result.Changed);
    EXPECT_FALSE(values.Allow);
    EXPECT_FALSE(list.FirePlugins(nullptr, plgBeforeAny, values, {}));
}

TEST_F(PluginsTest, ChangesAreSeenByTheNextPluginAndReported) {
    TPlugins list(1, data.string());
    AddPlugin(list, plgBeforeAny, "DoNothing");
    PluginValues values;
    values.UserName = "bob";
    values.Params = "NLST";
    // A plug-in that writes nothing leaves Changed false.
    EXPECT_FALSE(list.RunPlugins(plgBeforeAny, values).Changed);

    // Both AppendPlus entries run, and the second sees the first's '+', so two are added; AllowIt
    // then sets Allow. UserName passes through every call untouched.
    AddPlugin(list, plgBeforeAny, "AppendPlus");
    AddPlugin(list, plgBeforeAny, "AppendPlus");
    AddPlugin(list, plgBeforeAny, "AllowIt");
    const PluginRunResult result = list.RunPlugins(plgBeforeAny, values);
    EXPECT_TRUE(result.Changed);
    EXPECT_FALSE(result.Failed);
    EXPECT_EQ(values.Params, "NLST++");
    EXPECT_TRUE(values.Allow);
    EXPECT_EQ(values.UserName, "bob");
}

// A plug-in may replace a text's data pointer instead of writing into the buffer it was given. The
// run must then read the text through the new pointer: 'from the plug-in', followed by the '+' of
// the next entry.
TEST_F(PluginsTest, APluginMayPointATextAtItsOwnMemory) {
    TPlugins list(1, data.string());
    AddPlugin(list, plgBeforeSite, "StaticParams");
    AddPlugin(list, plgBeforeSite, "AppendPlus");  // gets its own copy of the new text
    PluginValues values;
    values.Params = "ZIP a.zip";
    list.RunPlugins(plgBeforeSite, values);
    EXPECT_EQ(values.Params, "from the plug-in+");
}

// Login hooks receive the extra home and groups texts. LoginHook appends ';plugged' to the groups
// and builds the home folder from the user name.
TEST_F(PluginsTest, LoginHooksSeeAndChangeTheGroups) {
    TPlugins list(1, data.string());
    AddPlugin(list, plgBeforeLogin, "LoginHook");
    PluginValues values;
    values.UserName = "alice";
    values.Groups = "staff";
    values.HomeDir = "/srv/old";
    EXPECT_TRUE(list.RunPlugins(plgBeforeLogin, values).Changed);
    EXPECT_EQ(values.Groups, "staff;plugged");
    EXPECT_EQ(values.HomeDir, "/srv/ftp/alice");
    EXPECT_TRUE(values.Allow);
}

// KeepGuard receives Argument and writes what it saw into Params. For a path under /keep/ it sets
// Handled and clears Allow.
TEST_F(PluginsTest, FileHookCanVetoTheCommand) {
    TPlugins list(1, data.string());
    AddPlugin(list, plgBeforeDelete, "KeepGuard");
    PluginValues values;
    values.Argument = "/keep/report.txt";
    list.RunPlugins(plgBeforeDelete, values);
    EXPECT_TRUE(values.Handled);
    EXPECT_FALSE(values.Allow);
    EXPECT_EQ(values.Params, "saw /keep/report.txt");
}

// A library that cannot be loaded only skips its entry and records a problem. A loaded library
// that lacks the named procedure ends the run with Failed set.
TEST_F(PluginsTest, MissingLibraryIsSkippedMissingProcedureStopsTheRun) {
    TPlugins list(1, data.string());
    AddPlugin(list, plgBeforeAny, "AppendPlus", "/nonexistent/lib.so").Name = "Gone";
    AddPlugin(list, plgBeforeAny, "AppendPlus");
    PluginValues values;
    PluginRunResult result = list.RunPlugins(plgBeforeAny, values);
    EXPECT_FALSE(result.Failed);
    // Only the second entry ran, the one from the test library: one '+' was added to the empty
    // parameters.
    EXPECT_EQ(values.Params, "+");
    ASSERT_EQ(result.Problems.size(), 1u);
    // rfind at position 0 tests that the message starts with this text. The loader's own reason
    // follows in parentheses, and its wording is not fixed here.
    EXPECT_EQ(result.Problems[0].rfind("Plug-in \"Gone\" (Before ANY Command): the library /nonexistent/lib.so cannot "
                                       "be loaded (", 0),
              0u)
        << result.Problems[0];
    EXPECT_NE(result.Problems[0].find("); the plug-in is skipped."), std::string::npos);

    AddPlugin(list, plgBeforeAny, "NoSuchProcedure");
    AddPlugin(list, plgBeforeAny, "AllowIt");
    // Fresh values, so that Allow and Params show only what this run did. The unloadable entry is
    // still first in the list and adds its problem again.
    values = PluginValues();
    result = list.RunPlugins(plgBeforeAny, values);
    EXPECT_TRUE(result.Failed);
    EXPECT_FALSE(values.Allow);   // the plug-in after the failure never ran
    EXPECT_EQ(values.Params, "+");  // what ran before it is kept
    ASSERT_EQ(result.Problems.size(), 2u);
    EXPECT_EQ(result.Problems[1], "Plug-in \"NoSuchProcedure\" (Before ANY Command): the library " +
                                      std::string(PARVEX_TEST_PLUGIN) +
                                      " has no procedure \"NoSuchProcedure\"; the plug-ins after it are not called.");
}

// UncalledPluginWarning names an active entry whose type the server never calls, and shows a type
// out of range by its number. A type that is called, or an inactive entry, gives an empty text.
TEST(PluginWarnings, AnActiveEntryOfATypeNeverCalledIsNamed) {
    TPluginItem item;
    item.Name = "Guard";
    item.PluginType = plgBeforePut;
    EXPECT_EQ(UncalledPluginWarning(item),
              "Plug-in \"Guard\" is hooked to \"Before Put Command\", which this server never calls: it does not run.");
    item.PluginType = 17;
    EXPECT_EQ(UncalledPluginWarning(item),
              "Plug-in \"Guard\" is hooked to \"17\", which this server never calls: it does not run.");
    item.PluginType = plgBeforeAny;
    EXPECT_EQ(UncalledPluginWarning(item), "");
    item.PluginType = plgAfterAny;
    item.Inactive = true;  // switched off: nothing to warn of
    EXPECT_EQ(UncalledPluginWarning(item), "");
}

TEST_F(PluginsTest, FireRunsOnAWorkerAndHandsTheValuesBack) {
    TPlugins list(1, data.string());
    AddPlugin(list, plgBeforeSite, "AppendPlus");
    QObject receiver;
    PluginValues input;
    input.Params = "HELP";
    bool called = false;
    PluginValues output;
    // FirePlugins returns true once the run has been started. The callback later receives the
    // result and the values as they stood after the run.
    ASSERT_TRUE(list.FirePlugins(&receiver, plgBeforeSite, input,
                                 [&](const PluginRunResult& result, const PluginValues& values) {
                                     called = true;
                                     EXPECT_TRUE(result.Changed);
                                     output = values;
                                 }));
    QElapsedTimer timer;
    timer.start();
    while (!called && timer.elapsed() < test::kPatienceMs) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_TRUE(called);
    EXPECT_EQ(output.Params, "HELP+");
    // The caller's input is left as it was: the run worked on its own copy.
    EXPECT_EQ(input.Params, "HELP");
}

// The shipped examples answer as their comments say, through the answer the
// server reads: a change with allow left at 0 is a refusal, no change lets the
// command go on under the server's own checks.
TEST_F(PluginsTest, TheExamplePluginsAnswerAsDocumented) {
    TPlugins list(1, data.string());
    AddPlugin(list, plgBeforeAny, "GuardUpload", PARVEX_EXAMPLE_UPLOAD_GUARD);
    // Refused names end in .sh or .exe in any letter case. This includes the last word of a longer
    // command and a name followed by a space. A name with .sh before another extension passes, and
    // so does an empty one.
    const struct {
        const char* params;
        bool refused;
    } cases[] = {{"evil.sh", true},  {"setup.EXE", true},  {"my files/run.sh", true}, {"COPY a.txt b.Sh", true},
                 {"notes.txt", false}, {"evil.sh.txt", false}, {"", false},         {"shell.sh ", true}};
    for (const auto& c : cases) {
        PluginValues values;
        values.Params = c.params;
        const PluginRunResult result = list.RunPlugins(plgBeforeAny, values);
        EXPECT_EQ(result.Changed, c.refused) << c.params;
        // This example never sets Allow, so only Changed tells a refusal from a pass.
        EXPECT_FALSE(values.Allow) << c.params;
    }

    TPlugins site(2, data.string());
    // DenyAll marks the SITE command handled and disallowed, whatever its parameters.
    AddPlugin(site, plgBeforeSite, "DenyAll", PARVEX_EXAMPLE_NO_SITE);
    PluginValues values;
    values.Params = "a.zip /f:*.txt";
    EXPECT_TRUE(site.RunPlugins(plgBeforeSite, values).Changed);
    EXPECT_TRUE(values.Handled);
    EXPECT_FALSE(values.Allow);
}

// The editor marks the types the server never calls: the mark must follow
// the hooks the session policy really runs.
TEST(PluginTypes, TheTypesMarkedAsCalledAreThoseTheServerHooks) {
    // The names in type-number order, so each index equals the type it names.
    const char* const names[kPluginTypeCount] = {
        "plgBeforeLogin", "plgAfterLogin",  "plgBeforeGet",    "plgAfterGet",     "plgBeforePut",   "plgAfterPut",
        "plgBeforeDelete", "plgAfterDelete", "plgBeforeRnfr",  "plgAfterRnfr",    "plgBeforeRnto",  "plgAfterRnto",
        "plgBeforeSite",  "plgAfterSite",   "plgUnknownCommand", "plgBeforeAny", "plgAfterAny"};
    std::string sources;
    // Reads every .cpp file under the server sources, found through the PARVEX_SOURCE_DIR macro,
    // into one text to search.
    for (const auto& entry : fs::recursive_directory_iterator(PARVEX_SOURCE_DIR "/server")) {
        if (entry.path().extension() != ".cpp") continue;
        std::ifstream in(entry.path());
        sources += std::string(std::istreambuf_iterator<char>(in), {});
    }
    ASSERT_FALSE(sources.empty());
    int called = 0;
    for (int type = 0; type < kPluginTypeCount; ++type) {
        const std::string name = names[type];
        // The whole identifier: a name followed by another letter is a different one.
        bool hooked = false;
        for (size_t at = sources.find(name); at != std::string::npos; at = sources.find(name, at + 1))
            if (!std::isalnum(static_cast<unsigned char>(sources[at + name.size()]))) hooked = true;
        EXPECT_EQ(PluginTypeIsCalled(type), hooked) << name;
        called += PluginTypeIsCalled(type);
    }
    // Ten of the seventeen types are hooked. The total catches a change in the called set even
    // when each single type still agrees with the sources.
    EXPECT_EQ(called, 10);
}
