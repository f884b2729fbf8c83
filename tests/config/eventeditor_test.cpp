// The events and plug-ins pages without widgets: an event and a plug-in
// through their files and back, the pages and boxes the type and action
// choose, moves and removals with the changed flag, and the refused values.
#include "config/eventeditor.h"
#include "config/pluginseditor.h"
#include "datamodel/cipher.h"
#include "support/editorrefusal.h"
#include "support/utilityinstallation.h"

#include <QTemporaryDir>

#include <fstream>
#include <sys/stat.h>

namespace parvex {
namespace {

using test::Refusal;
using test::UtilityInstallation;

// Two profiles exist, and the model edits profile 2's events, so its files end in "_2".
// DataChanged counts every change the model reports.
class EventEditorTest : public UtilityInstallation {
protected:
    void SetUp() override {
        UtilityInstallation::SetUp();
        // NumServers=2 is what makes profile 2 exist for OpenEvents.
        WriteProfiles("[General]\r\nNumServers=2\r\n");
        model = std::make_unique<EventEditorModel>(questions);
        model->DataChanged = [this] { ++changes; };
        model->OpenEvents(2);
    }

    // A new event of the type and action, named so, saved.
    int SaveNew(const QString& name, int type = evtServerStart, int action = actPlaySound) {
        // Returns whatever SaveEvent returns. The tests that use it only check the resulting list.
        model->NewEvent();
        model->Values().SetText("edtName", name);
        model->Values().SetIndex("cbxEventType", type);
        model->Values().SetIndex("cbxAction", action);
        return model->SaveEvent();
    }

    std::unique_ptr<EventEditorModel> model;
    int changes = 0;
};

TEST_F(EventEditorTest, AnEventGoesThroughItsFilesAndBack) {
    model->NewEvent();
    EXPECT_EQ(model->Header(), "  New Event...");
    FormValues& v = model->Values();
    // A new event starts with a placeholder name, no type (-1), and port 21 for both the host and
    // the proxy.
    EXPECT_EQ(v.Text("edtName"), "<New Event>");
    EXPECT_EQ(v.Index("cbxEventType"), -1);
    EXPECT_EQ(v.Text("edtPort"), "21");
    EXPECT_EQ(v.Text("edtProxyPort"), "21");
    v.SetText("edtName", "Mirror uploads");
    v.SetIndex("cbxEventType", evtUploadToLocation);
    v.SetIndex("cbxAction", actTransferFile);
    v.SetText("edtLocation", "\"/srv/ftp/in coming\"");  // quoted: stored without the quotes
    v.SetText("edtFilename", "/ignored");                // the box of another type
    v.SetText("memRecipients", "a@example.org;b@example.org\nc@example.org");
    v.SetText("memMessage", "Line 1\nLine 2\nLine 3");
    v.SetText("edtSubject", "%%Reason%%");
    v.SetText("edtHost", "mirror.example.org");
    v.SetText("edtPort", "2121");
    v.SetText("edtUsername", "mirror");
    v.SetText("edtPassword", "m1rror pass");
    v.SetText("edtProxy", "proxy.example.org");
    v.SetText("edtProxyPort", "8021");
    v.SetIndex("cbxProxyType", 1);
    v.SetChecked("cbxPassive", true);
    v.SetChecked("cbxDelete", true);
    // With the action set to transfer, the next page is the transfer page.
    EXPECT_EQ(model->NextPage(), epTransfer);
    EXPECT_EQ(model->SaveEvent(), 0);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(model->EventNames(), QStringList{"Mirror uploads"});

    // The stored line separates its fields with "|". The type and action are stored as their
    // indices (4 and 3 here), and the location is stored without its quotes. Each line break of a
    // multi-line box becomes the byte 0xFA, the password is stored enciphered as hex, and the line
    // ends with CRLF.
    const std::string line = ReadText(DataPath("Events_lst_2.dat"));
    EXPECT_EQ(line, "0|0|Mirror uploads|4|3|/srv/ftp/in coming|a@example.org;b@example.org\xFA" "c@example.org||"
                    "%%Reason%%|Line 1\xFALine 2\xFALine 3||mirror.example.org|2121|mirror|" +
                        EncryptToHex("m1rror pass", DataKey()) + "|||1|8021|proxy.example.org|1|1|\r\n");

    // Loaded afresh, as the server and the next page load it.
    EventEditorModel again(questions);
    again.OpenEvents(2);
    again.EditEvent(0);
    EXPECT_EQ(again.Header(), "  Edit Event...");
    const FormValues& shown = again.Values();
    EXPECT_EQ(shown.Text("edtLocation"), "/srv/ftp/in coming");
    // The filename box belongs to another type, so nothing was stored for it and it comes back
    // empty.
    EXPECT_EQ(shown.Text("edtFilename"), "");
    EXPECT_EQ(shown.Text("memRecipients"), "a@example.org;b@example.org\nc@example.org");
    // The enciphered password is deciphered again when the event is loaded.
    EXPECT_EQ(shown.Text("edtPassword"), "m1rror pass");
    EXPECT_EQ(shown.Text("edtProxy"), "proxy.example.org");
    EXPECT_EQ(shown.Text("edtProxyPort"), "8021");
    EXPECT_EQ(shown.Index("cbxProxyType"), 1);
    EXPECT_TRUE(shown.Checked("cbxPassive"));
    EXPECT_TRUE(shown.Checked("cbxDelete"));
    // Saved again unchanged, the line stays as it was (fields 18 to 22 keep
    // their places).
    again.SaveEvent();
    EXPECT_EQ(ReadText(DataPath("Events_lst_2.dat")), line);
    // TEvents reads profile 2's list directly, to check the stored flags without the editor.
    TEvents events(2);
    EXPECT_TRUE(events.Items(0).DeleteAfter);
    EXPECT_TRUE(events.Items(0).Passive);
    EXPECT_EQ(events.Items(0).ProxyHost, "proxy.example.org");
    model->CloseEvents();
    // Closing the editor writes Events_2.dat next to the list file.
    EXPECT_TRUE(Exists(DataPath("Events_2.dat")));
}

TEST_F(EventEditorTest, TypeAndActionChooseTheBoxAndThePage) {
    struct TypeCase {
        int type;
        EventItemBox box;
        const char* label;
    } types[] = {
        {evtDownloadFile, EventItemBox::File, "Name of the file initiating the event:"},
        {evtDeleteFile, EventItemBox::File, "Name of the file initiating the event:"},
        {evtDownloadFromLocation, EventItemBox::Location, "Directory initiating the event:"},
        {evtDeleteDirectory, EventItemBox::Location, "Directory initiating the event:"},
        {evtFileInFolder, EventItemBox::Location, "Directory initiating the event:"},
        {evtUserLogin, EventItemBox::User, "Comma delimited list of users: [Leave empty for ALL]"},
        {evtUserLogout, EventItemBox::User, "Comma delimited list of users: [Leave empty for ALL]"},
        {evtUserKicked, EventItemBox::None, ""},
        {evtServerStart, EventItemBox::None, ""},
        {-1, EventItemBox::None, ""},
    };
    // Each event type chooses which item box is shown and its label. Types without a box, and -1,
    // get no label.
    for (const TypeCase& c : types) {
        EXPECT_EQ(ItemBoxFor(c.type), c.box) << c.type;
        EXPECT_EQ(ItemLabelFor(c.type), c.label) << c.type;
    }
    const std::pair<int, int> pages[] = {{actSendMail, epEmail},  {actMailFile, epEmail},   {actMoveFile, epCopy},
                                         {actCopyFile, epCopy},   {actTransferFile, epTransfer},
                                         {actExecute, epExecute}, {actPlaySound, epSound}};
    for (const auto& [action, page] : pages) EXPECT_EQ(PageForAction(action), page) << action;
    // actDeleteFile has no entry in the page table above, and NextVisibleFor is false for it. It
    // is true for actExecute, which has a page.
    EXPECT_FALSE(NextVisibleFor(actDeleteFile));
    EXPECT_TRUE(NextVisibleFor(actExecute));

    model->NewEvent();
    // Refusal returns the refusal as "box name: message". Here NextPage is refused while no action
    // is chosen.
    EXPECT_EQ(Refusal([&] { model->NextPage(); }), "cbxAction: Please select the action to be taken upon the event.");
    // The login list comes from the user box.
    model->Values().SetIndex("cbxEventType", evtUserLogin);
    model->Values().SetIndex("cbxAction", actExecute);
    model->Values().SetText("edtUser", "kim,lee");
    model->Values().SetText("edtExecFile", "/usr/local/bin/notify \"%%Username%%\"");
    model->SaveEvent();
    TEvents events(2);
    // For a login event, the comma list typed in the user box is stored as the event's item.
    EXPECT_EQ(events.Items(0).Item, "kim,lee");
    EXPECT_EQ(events.Items(0).ExecFile, "/usr/local/bin/notify \"%%Username%%\"");
    EXPECT_NE(std::string(kExecuteNote).find("never through a"), std::string::npos);
}

TEST_F(EventEditorTest, AnEventNeedsATypeAndAnActionAndSingleLines) {
    struct Case {
        const char* what;
        std::function<void(FormValues&)> edit;
        std::string refusal;
    } cases[] = {
        {"no type", [](FormValues& v) { v.SetIndex("cbxEventType", -1); },
         "cbxEventType: Please select the event that fires this action (\"Fire event upon\")."},
        {"no action", [](FormValues& v) { v.SetIndex("cbxAction", -1); },
         "cbxAction: Please select the action to be taken upon the event."},
        {"bar in the name", [](FormValues& v) { v.SetText("edtName", "a|b"); },
         "edtName: \"Event name\" may not contain \"|\"."},
        {"bar in the recipients", [](FormValues& v) { v.SetText("memRecipients", "a@x|b@x"); },
         "memRecipients: \"Recipients\" may not contain \"|\"."},
        {"line break in a command", [](FormValues& v) { v.SetText("edtExecFile", "/bin/true\n/bin/false"); },
         "edtExecFile: \"Command line\" must be a single line."},
    };
    // Each case starts from a new event that has a type and an action, and breaks one box. The
    // save is refused, and the model stays in editing mode.
    for (const Case& c : cases) {
        model->NewEvent();
        model->Values().SetIndex("cbxEventType", evtServerStart);
        model->Values().SetIndex("cbxAction", actSendMail);
        c.edit(model->Values());
        EXPECT_EQ(Refusal([&] { model->SaveEvent(); }), c.refusal) << c.what;
        EXPECT_TRUE(model->Editing()) << c.what;
    }
    // No refused save wrote the list file or reported a change.
    EXPECT_FALSE(Exists(DataPath("Events_lst_2.dat")));
    EXPECT_EQ(changes, 0);
}

TEST_F(EventEditorTest, MovesAndRemovalsRewriteTheListAndFlagTheChange) {
    SaveNew("first");
    SaveNew("second");
    SaveNew("third");
    changes = 0;
    // Moving the first row up or the last row down returns the same row and reports no change.
    EXPECT_EQ(model->MoveUp(0), 0);  // the first row goes nowhere
    EXPECT_EQ(model->MoveDown(2), 2);
    EXPECT_EQ(changes, 0);
    // A move returns the row's new index, and each real move reports one change.
    EXPECT_EQ(model->MoveDown(0), 1);
    EXPECT_EQ(model->EventNames(), (QStringList{"second", "first", "third"}));
    EXPECT_EQ(model->MoveUp(2), 1);
    EXPECT_EQ(model->EventNames(), (QStringList{"second", "third", "first"}));
    EXPECT_EQ(changes, 2);
    TEvents stored(2);
    ASSERT_EQ(stored.Count(), 3);
    // The file keeps the new order.
    EXPECT_EQ(stored.Items(0).Name + "," + stored.Items(1).Name + "," + stored.Items(2).Name, "second,third,first");

    // Confirm questions take these answers in order. The first no leaves the list as it is, and
    // RemoveRow returns nullopt.
    questions.answers = {false, true, true, true};
    EXPECT_EQ(model->RemoveRow(2), std::nullopt);
    // Removing the last of three rows selects the new last row, index 1.
    EXPECT_EQ(model->RemoveRow(2), 1);  // the last row removed: the new last one is selected
    // value(1) is the second confirm question, the one answered yes.
    EXPECT_EQ(questions.Texts("confirm").value(1), "Are you sure you want to remove the event \"first\" ?");
    EXPECT_EQ(model->RemoveRow(0), 0);
    EXPECT_EQ(model->EventNames(), QStringList{"third"});
    // Removing the only row returns -1. The list file is then rewritten as empty text rather than
    // deleted.
    EXPECT_EQ(model->RemoveRow(0), -1);  // the list is empty
    EXPECT_EQ(ReadText(DataPath("Events_lst_2.dat")), "");
    // Five changes in all: two moves and three removals.
    EXPECT_EQ(changes, 5);
}

// ---------------------------------------------------------------------------
// Plug-ins
// ---------------------------------------------------------------------------

class PluginEditorTest : public UtilityInstallation {
protected:
    void SetUp() override {
        UtilityInstallation::SetUp();
        WriteProfiles("[General]\r\nNumServers=1\r\n");
        // The library file has to exist and be a regular file that others cannot write, so mode
        // 0755 lets it pass the checks on saving.
        library = Path("lib/guard.so");
        WriteText(library, "library");
        ::chmod(library.c_str(), 0755);
        model = std::make_unique<PluginEditorModel>(questions);
        model->DataChanged = [this] { ++changes; };
        // Profile 1 is the only profile, and its list file is Plugins_lst_1.dat.
        model->OpenPlugins(1);
    }

    int SaveNew(const QString& name, int type) {
        model->NewPlugin();
        model->Values().SetText("edtName", name);
        model->Values().SetIndex("cbxPluginType", type);
        model->Values().SetText("edDLLFile", QString::fromStdString(library));
        model->Values().SetText("edtProcName", "Guard");
        return model->SavePlugin();
    }

    std::unique_ptr<PluginEditorModel> model;
    std::string library;
    int changes = 0;
};

TEST_F(PluginEditorTest, APluginGoesThroughItsFileAndBack) {
    model->NewPlugin();
    EXPECT_EQ(model->Header(), "  New Plugin...");
    EXPECT_EQ(model->Values().Text("edtName"), "<New Plugin>");
    EXPECT_EQ(model->Values().Index("cbxPluginType"), -1);
    // Without a type the save is refused, and the model stays in editing mode.
    EXPECT_EQ(Refusal([&] { model->SavePlugin(); }), "cbxPluginType: Please provide the Plugin Type property.");
    EXPECT_TRUE(model->Editing());

    model->Values().SetText("edtName", "Audit");
    model->Values().SetIndex("cbxPluginType", plgAfterAny);
    model->Values().SetChecked("cbxInactive", true);
    model->Values().SetText("edDLLFile", QString::fromStdString(library));
    // The spaces around the procedure name are trimmed when it is saved.
    model->Values().SetText("edtProcName", " AuditCommand ");
    EXPECT_EQ(model->SavePlugin(), 0);
    EXPECT_EQ(changes, 1);
    // The line stores the inactive flag first (1 here, 0 once it is unchecked below), then the
    // name, the type index 16, the library path and the procedure name.
    EXPECT_EQ(ReadText(DataPath("Plugins_lst_1.dat")), "1|0|Audit|16|" + library + "|AuditCommand\r\n");

    PluginEditorModel again(questions);
    again.OpenPlugins(1);
    again.EditPlugin(0);
    EXPECT_EQ(again.Header(), "  Edit Plugin...");
    EXPECT_EQ(again.Values().Index("cbxPluginType"), 16);
    EXPECT_TRUE(again.Values().Checked("cbxInactive"));
    again.Values().SetChecked("cbxInactive", false);
    again.SavePlugin();
    EXPECT_EQ(ReadText(DataPath("Plugins_lst_1.dat")), "0|0|Audit|16|" + library + "|AuditCommand\r\n");
}

TEST_F(PluginEditorTest, TheLibraryMustBeSafeToLoadIntoTheServer) {
    const std::string before = ReadText(DataPath("Plugins_lst_1.dat"));
    struct Case {
        const char* what;
        std::function<void()> prepare;
        QString path;
        std::string refusal;
    } cases[] = {
        {"relative", [] {}, "guard.so",
         "edDLLFile: The plug-in library \"guard.so\" must be given as an absolute path (beginning with /)."},
        {"missing", [] {}, QString::fromStdString(Path("lib/none.so")),
         "edDLLFile: The plug-in library \"" + Path("lib/none.so") + "\" does not exist."},
        {"folder", [] {}, QString::fromStdString(Path("lib")),
         "edDLLFile: The plug-in library \"" + Path("lib") + "\" is not a regular file."},
        {"writable by others", [this] { ::chmod(library.c_str(), 0777); }, QString::fromStdString(library),
         "edDLLFile: The plug-in library \"" + library +
             "\" can be written by other users, who could then run their code inside the server. Remove their "
             "write permission (chmod go-w) first."},
    };
    // Each case prepares its file state, then tries to save. The writable case makes the library
    // mode 0777 and leaves it so until the reset after the loop.
    for (const Case& c : cases) {
        c.prepare();
        model->NewPlugin();
        model->Values().SetIndex("cbxPluginType", plgBeforeLogin);
        model->Values().SetText("edDLLFile", c.path);
        model->Values().SetText("edtProcName", "Guard");
        EXPECT_EQ(Refusal([&] { model->SavePlugin(); }), c.refusal) << c.what;
    }
    ::chmod(library.c_str(), 0755);
    model->Values().SetText("edDLLFile", QString::fromStdString(library));
    // A procedure name of spaces only is trimmed to empty and refused.
    model->Values().SetText("edtProcName", " ");
    EXPECT_EQ(Refusal([&] { model->SavePlugin(); }), "edtProcName: Please provide the Procedure name.");
    // No refused save changed the list file or reported a change.
    EXPECT_EQ(ReadText(DataPath("Plugins_lst_1.dat")), before);
    EXPECT_EQ(changes, 0);
}

TEST_F(PluginEditorTest, TypesTheServerNeverCallsAreMarked) {
    const QStringList items = PluginTypeItems();
    ASSERT_EQ(items.size(), kPluginTypeCount);
    EXPECT_EQ(items[plgBeforeLogin], "Before Login Command");
    EXPECT_EQ(items[plgBeforeAny], "Before ANY Command");
    EXPECT_EQ(items[plgAfterAny], "After ANY Command  (never called by this server)");
    QStringList marked;
    for (int type = 0; type < kPluginTypeCount; ++type)
        if (!PluginTypeNote(type).isEmpty()) marked << QString::number(type);
    // Only these type indices carry a note. Their items add "(never called by this server)" to the
    // label, as plgAfterAny does.
    EXPECT_EQ(marked, (QStringList{"4", "5", "7", "11", "13", "14", "16"}));
    EXPECT_EQ(PluginTypeNote(plgAfterPut), "This server never calls plug-ins of the type \"After Put Command\". The "
                                           "plug-in is kept in the list, but it does not run.");
}

TEST_F(PluginEditorTest, TheListSaysWhichPluginsNeverRun) {
    SaveNew("Guard", plgBeforeAny);
    // A list with only called types gives an empty note.
    EXPECT_EQ(model->UncalledPluginsNote(), "");
    SaveNew("Old guard", plgBeforePut);
    EXPECT_EQ(model->UncalledPluginsNote(), "Never called by this server: \"Old guard\" (Before Put Command). This "
                                            "plug-in is kept in the list, but it does not run.");
    SaveNew("Audit", plgAfterAny);
    // Two uncalled plug-ins switch the wording to the plural.
    EXPECT_EQ(model->UncalledPluginsNote(),
              "Never called by this server: \"Old guard\" (Before Put Command), \"Audit\" (After ANY Command). These "
              "plug-ins are kept in the list, but they do not run.");
    // A plug-in switched off is not run by anyone's choice: it is not named.
    model->EditPlugin(1);
    model->Values().SetChecked("cbxInactive", true);
    model->SavePlugin();
    EXPECT_EQ(model->UncalledPluginsNote(), "Never called by this server: \"Audit\" (After ANY Command). This "
                                            "plug-in is kept in the list, but it does not run.");
}

TEST_F(PluginEditorTest, MovesAndRemovals) {
    SaveNew("one", plgBeforeGet);
    SaveNew("two", plgBeforeGet);
    changes = 0;
    // MoveDown on the last row returns it unchanged. MoveUp then moves it to 0, which makes one
    // change.
    EXPECT_EQ(model->MoveDown(1), 1);
    EXPECT_EQ(model->MoveUp(1), 0);
    EXPECT_EQ(model->PluginNames(), (QStringList{"two", "one"}));
    EXPECT_EQ(changes, 1);
    TPlugins stored(1);
    EXPECT_EQ(stored.Items(0).Name, "two");

    questions.answers = {true, true};
    // After the move, row 1 is "one". Removing it selects row 0, and removing that returns -1, for
    // three changes in all.
    EXPECT_EQ(model->RemoveRow(1), 0);
    EXPECT_EQ(questions.Texts("confirm").value(0), "Are you sure you want to remove the Plugin \"one\" ?");
    EXPECT_EQ(model->RemoveRow(0), -1);
    EXPECT_EQ(ReadText(DataPath("Plugins_lst_1.dat")), "");
    EXPECT_EQ(changes, 3);
}

}  // namespace
}  // namespace parvex
