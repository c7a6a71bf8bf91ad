// The Help menu's dialogs and the sound-library form: on their own, and opened
// by the main window's commands.
#include "AboutDialog.h"
#include "CentralWidgetHolder.h"
#include "HeaderWidget.h"
#include "ImportSoundLibraryDialog.h"
#include "MainWindow.h"
#include "QuickHelpDialog.h"
#include "TextViewerDialog.h"
#include "kv_audio.h"
#include "kv_gui_fixture.h"
#include "kv_key_fixtures.h"
#include "kv_modal_answerer.h"
#include "kv_recording_listener.h"
#include "kv_screenshot.h"

#include <QAction>
#include <QDoubleSpinBox>
#include <QFile>
#include <QFormLayout>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QTextDocument>
#include <QTimer>

#include <cstring>
#include <set>
#include <utility>

namespace {

// Runs `act` on the dialog once its modal run has started, then returns what
// exec() returned.
int execWith(QDialog& dialog, std::function<void(QDialog&)> act)
{
    // The zero timer fires only once an event loop runs, so `act` starts inside exec() and not
    // before it. `act` has to end the dialog, or exec() does not return. The dialog is the timer's
    // context object, so the call is dropped if the dialog is destroyed first.
    QTimer::singleShot(0, &dialog, [&dialog, act] { act(dialog); });
    return dialog.exec();
}

// The texts are copies, but `label` still belongs to the dialog, so a row may be used only while
// that dialog lives.
struct HelpRow {
    QString command;
    QString meaning;
    QLabel* label;
};

// Reads a form row by row, the command from the label column and the meaning from the field
// column. An unknown layout name gives an empty list instead of a failure, so callers have to
// notice missing rows themselves, by a count or a search.
std::vector<HelpRow> helpRows(QuickHelpDialog& dialog, const char* layoutName)
{
    std::vector<HelpRow> rows;
    auto* form = dialog.findChild<QFormLayout*>(layoutName);
    if (!form)
        return rows;
    for (int row = 0; row < form->rowCount(); ++row) {
        // Both columns of each row are expected to hold a QLabel, since the two casts are used
        // without a check.
        auto* command = qobject_cast<QLabel*>(form->itemAt(row, QFormLayout::LabelRole)->widget());
        auto* meaning = qobject_cast<QLabel*>(form->itemAt(row, QFormLayout::FieldRole)->widget());
        rows.push_back({command->text(), meaning->text(), command});
    }
    return rows;
}

}  // namespace

// ---------------------------------------------------------------------------
// Sound-library form

TEST(ImportSoundLibraryDialog, OnlyCancelActsAndEveryWayOutRejects)
{
    ImportSoundLibraryDialog dialog(nullptr);
    EXPECT_EQ(dialog.windowTitle(), "Import Single-Sample Soundlibrary");
    EXPECT_FALSE(dialog.windowFlags() & Qt::WindowContextHelpButtonHint);
    dialog.show();
    auto* result = dialog.findChild<QLabel*>("label_result");
    auto* file = dialog.findChild<QLineEdit*>("lineEdit");
    ASSERT_TRUE(result && file);
    // A path is filled in so that the clicks below have something to act on; the text and the
    // result label must both come through them unchanged.
    file->setText("/tmp/some.wav");
    for (const char* name : {"pushButton_import", "pushButton_import", "pushButton_import", "pushButton",
                             "pushButton_analyze"})
        QTest::mouseClick(dialog.findChild<QPushButton*>(name), Qt::LeftButton);
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(result->text(), "Result:");
    EXPECT_EQ(file->text(), "/tmp/some.wav");
    // The size is taken after show(), when the layout has settled it. The attempt to grow by 100
    // pixels each way must then have no effect.
    const QSize fixed = dialog.size();
    dialog.resize(fixed + QSize(100, 100));
    EXPECT_EQ(dialog.size(), fixed) << "the layout fixes the size";
    kvSaveScreenshot(&dialog, "import_sound_library");
    dialog.hide();

    const std::pair<const char*, std::function<void(QDialog&)>> ways[] = {
        {"Cancel", [](QDialog& d) { QTest::mouseClick(d.findChild<QPushButton*>("pushButton_cancel"), Qt::LeftButton); }},
        {"Escape", [](QDialog& d) { QTest::keyClick(&d, Qt::Key_Escape); }},
        {"close", [](QDialog& d) { d.close(); }},
    };
    for (const auto& way : ways) {
        // A fresh dialog for each way out, so that no result or hidden state carries over from the
        // way before.
        ImportSoundLibraryDialog d(nullptr);
        EXPECT_EQ(execWith(d, way.second), QDialog::Rejected) << way.first;
    }
}

// ---------------------------------------------------------------------------
// Quick help

TEST(QuickHelpDialog, ShowsEveryCommandLiterallyAtAFixedSize)
{
    QuickHelpDialog dialog(nullptr);
    EXPECT_EQ(dialog.windowTitle(), "Quick Help: Key Commands");
    const char* groups[][2] = {{"groupBox", "Global"}, {"groupBox_2", "Wave Editor"}, {"groupBox_3", "Legend"}};
    for (const auto& g : groups) {
        auto* box = dialog.findChild<QGroupBox*>(g[0]);
        ASSERT_NE(box, nullptr) << g[0];
        EXPECT_EQ(box->title(), g[1]);
    }
    int rows = 0;
    for (const char* layout : {"formLayout", "formLayout_2", "formLayout_3"}) {
        for (const HelpRow& row : helpRows(dialog, layout)) {
            ++rows;
            EXPECT_FALSE(row.meaning.isEmpty()) << row.command.toStdString();
            // Shown as written: brackets are not read as tags.
            EXPECT_TRUE(row.label->textFormat() == Qt::PlainText || !Qt::mightBeRichText(row.command))
                << row.command.toStdString();
        }
    }
    // Only the sum over the three forms is checked, 25 rows. A row added to the help needs this
    // number changed, and a form that is not found adds nothing and fails here as well.
    EXPECT_EQ(rows, 7 + 14 + 4);
    // This row is the telling case for plain text: a QLabel left to detect the format could take
    // "<B>" for a bold tag and show only " + LC".
    bool foundB = false;
    for (const HelpRow& row : helpRows(dialog, "formLayout_2"))
        if (row.command == "<B> + LC") {
            foundB = true;
            EXPECT_EQ(row.label->textFormat(), Qt::PlainText);
            EXPECT_EQ(row.meaning, "Set BF-X-fade Marker");
        }
    EXPECT_TRUE(foundB);

    dialog.show();
    const QSize fixed = dialog.size();
    dialog.resize(fixed + QSize(50, 50));
    EXPECT_EQ(dialog.size(), fixed) << "the window cannot be resized";
    kvSaveScreenshot(&dialog, "quick_help");
    EXPECT_EQ(execWith(dialog, [](QDialog& d) {
                  QTest::mouseClick(d.findChild<QPushButton*>("pushButton_close"), Qt::LeftButton);
              }),
              QDialog::Accepted);
}

// ---------------------------------------------------------------------------
// About box

TEST(AboutDialog, PictureFollowsThePixelRatio)
{
    // One expected result per screen ratio: the picture's real pixels, and the size it takes up in
    // device-independent units.
    struct Row {
        qreal ratio;
        QSize pixels;
        QSize logical;
    };
    // The high-density picture is 1128 x 852; above 2 it is scaled to ratio x 564.
    const Row rows[] = {
        {1.0, {564, 426}, {564, 426}},
        {1.5, {1128, 852}, {752, 568}},
        {2.0, {1128, 852}, {564, 426}},
        {3.0, {1692, 1278}, {564, 426}},
    };
    for (const Row& row : rows) {
        const QPixmap picture = AboutDialog::picture(row.ratio, 564);
        EXPECT_EQ(picture.size(), row.pixels) << row.ratio;
        // Pixels divided by the picture's own ratio give the size on screen: at 1.5 the unscaled
        // 1128 x 852 gives 752 x 568, and at 3.0 the scaled 1692 x 1278 gives 564 x 426 again.
        EXPECT_EQ((QSizeF(picture.size()) / picture.devicePixelRatio()).toSize(), row.logical) << row.ratio;
        EXPECT_FALSE(picture.hasAlphaChannel()) << "opaque: the box is not translucent";
    }
}

TEST(AboutDialog, ShowsTheVersionAndClosesOnAClick)
{
    AboutDialog dialog(nullptr);
    EXPECT_EQ(dialog.windowTitle(), "About");
    dialog.setVersion("6.6.0.0");
    auto* version = dialog.findChild<QLabel*>("label_version");
    ASSERT_NE(version, nullptr);
    EXPECT_EQ(version->text(), "6.6.0.0");
    EXPECT_TRUE(version->alignment() & Qt::AlignRight);
    EXPECT_FALSE(dialog.testAttribute(Qt::WA_TranslucentBackground));
    dialog.show();
    // The box is exactly as large as the picture's logical size in the ratio 1 row above.
    EXPECT_EQ(dialog.size(), QSize(564, 426));
    // The button exists but stays hidden; the box is closed by a click on its face instead, as the
    // last check does.
    EXPECT_FALSE(dialog.findChild<QPushButton*>("pushButton_ok")->isVisible());
    // The picture is painted: the top-left corner is not the window colour.
    const QImage face = kvGrab(&dialog);
    EXPECT_NE(face.pixelColor(5, 5), dialog.palette().color(QPalette::Window));
    kvSaveScreenshot(&dialog, "about");
    EXPECT_EQ(execWith(dialog, [](QDialog& d) { QTest::mouseClick(&d, Qt::LeftButton, {}, QPoint(10, 10)); }),
              QDialog::Accepted);
}

class AboutLicenses : public KVguiTest {
protected:
    // Clicks "Licenses" during the box's run; `onViewer` sees the viewer, which
    // is then closed. Returns the box's result after a click on the picture.
    void showLicenses(const std::function<void(TextViewerDialog*)>& onViewer)
    {
        AboutDialog about(nullptr);
        // Without this flag a button that opened nothing would pass, because the checks in
        // `onViewer` would simply never run.
        bool viewerSeen = false;
        // Has to exist before exec() starts, as the viewer opens and is closed again within the
        // click below. The cast lets only a TextViewerDialog through, so the About box is not
        // closed by this callback.
        KVmodalAnswerer answerer([&](QWidget* modal) {
            if (auto* viewer = qobject_cast<TextViewerDialog*>(modal)) {
                viewerSeen = true;
                onViewer(viewer);
                viewer->close();
            }
        });
        QTimer::singleShot(0, &about, [&about] {
            QTest::mouseClick(about.findChild<QPushButton*>("pushButton_showLicenses"), Qt::LeftButton);
            // Back from the viewer: the box is still open.
            EXPECT_TRUE(about.isVisible());
            // Ended with reject(), while a click on the picture accepts. The Rejected result below
            // therefore also shows that the click on the Licenses button did not itself accept the
            // box.
            about.reject();
        });
        EXPECT_EQ(about.exec(), QDialog::Rejected);
        EXPECT_TRUE(viewerSeen);
    }
};

TEST_F(AboutLicenses, TheViewerShowsLicensesTxtFromTheProgramsFolder)
{
    QFile source(qEnvironmentVariable("KV_TEST_SOURCE_DIR") + "/resources/LICENSES.txt");
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(source.readAll());
    for (const char* library : {"Qt", "ALSA", "RtMidi", "JACK", "libzip", "LGPL-3.0", "MIT", "BSD 3-Clause"})
        EXPECT_TRUE(text.contains(library)) << library;
    EXPECT_FALSE(text.contains("PortAudio")) << "a library the program no longer uses is listed";
    // QFile::copy closes the source first and refuses to overwrite, so a file already at the
    // target path ends the test here.
    ASSERT_TRUE(source.copy(AboutDialog::licensesFile()));
    showLicenses([&](TextViewerDialog* viewer) {
        EXPECT_EQ(viewer->windowTitle(), "Thirdparty Licenses");
        // The whole text is compared. The source was read without newline translation and the
        // editor returns plain newlines, so LICENSES.txt must not contain carriage returns.
        EXPECT_EQ(viewer->findChild<QPlainTextEdit*>("plainTextEdit")->toPlainText(), text);
        kvSaveScreenshot(viewer, "about_licenses");
    });
}

TEST_F(AboutLicenses, WithoutTheFileTheViewerSaysSo)
{
    // The return value does not matter: remove() also fails when there is no file, which is the
    // state wanted here.
    QFile::remove(AboutDialog::licensesFile());
    showLicenses([](TextViewerDialog* viewer) {
        EXPECT_EQ(viewer->findChild<QPlainTextEdit*>("plainTextEdit")->toPlainText(),
                  "LICENSE.txt file could not be found!");
    });
}

// ---------------------------------------------------------------------------
// In the main window

class HelpMenu : public KVmainWindowTest {};

TEST_F(HelpMenu, CommandsOpenTheirDialogs)
{
    MainWindow* w = window();
    ASSERT_NE(w, nullptr);
    struct Row {
        const char* action;
        const char* dialogClass;
    };
    const Row rows[] = {
        {"action_about", "AboutDialog"},
        {"action_keyCommands", "QuickHelpDialog"},
        {"action_importSingleSampleSoundlibrary", "ImportSoundLibraryDialog"},
    };
    for (const Row& row : rows) {
        // Both strings start empty for each row, so an action that opens no dialog fails the class
        // name check instead of passing on the previous row's value.
        QString opened;
        QString version;
        KVmodalAnswerer answerer([&](QWidget* modal) {
            opened = modal->metaObject()->className();
            // As the program shows it, in its style.
            kvSaveScreenshot(modal, QString("window_") + row.dialogClass);
            if (auto* label = modal->findChild<QLabel*>("label_version"))
                version = label->text();
            modal->close();
        });
        auto* action = w->findChild<QAction*>(row.action);
        ASSERT_NE(action, nullptr) << row.action;
        // The callback closes the dialog while trigger() is still running, so `opened` and
        // `version` are filled in by the next line.
        action->trigger();
        EXPECT_EQ(opened, row.dialogClass) << row.action;
        if (std::strcmp(row.action, "action_about") == 0) {
            EXPECT_EQ(version, g_appVersion);
        }
    }
}

// The quick help against the window's key filter: every key command the help
// lists is handled, and every key the filter acts on is in the help.
class QuickHelpAndKeyFilter : public KVmainWindowTest {
protected:
    struct Combo {
        int key;
        Qt::KeyboardModifiers modifiers;
        // The order std::set needs: by key first, then by modifiers. Space and Ctrl+Space are thus
        // two entries, side by side.
        bool operator<(const Combo& o) const
        {
            return key != o.key ? key < o.key : int(modifiers) < int(o.modifiers);
        }
        bool operator==(const Combo& o) const { return key == o.key && modifiers == o.modifiers; }
    };
    // Readable text for failure messages; the key and modifier bits joined give, for example,
    // "Ctrl+S".
    static std::string name(const Combo& c)
    {
        return QKeySequence(int(c.modifiers) | c.key).toString().toStdString();
    }

    // "<Shift> + <Ctrl> + Space bar": modifiers, at most one key, and whether
    // a mouse action belongs to the command.
    struct Parsed {
        Qt::KeyboardModifiers modifiers;
        // Empty if no token names a key, and two entries for "Arrow Up/Down", which stands for two
        // combinations.
        std::vector<int> keys;
        bool mouse = false;
    };
    // Splits at " + " and sorts each token by the first rule that fits. "<B> + LC" gives key B
    // with `mouse` set: three characters, and 'B' - 'A' = 1 is added to Qt::Key_A, which needs a
    // capital letter. Names such as "F1" fall through to QKeySequence. A token that fits no rule
    // is skipped without a message.
    static Parsed parse(const QString& command)
    {
        Parsed p;
        for (QString token : command.split(" + ")) {
            token = token.trimmed();
            if (token.startsWith("LC") || token.startsWith("RC") || token.startsWith("Drag"))
                p.mouse = true;
            else if (token == "<Ctrl>")
                p.modifiers |= Qt::ControlModifier;
            else if (token == "<Shift>")
                p.modifiers |= Qt::ShiftModifier;
            else if (token == "<Alt>")
                p.modifiers |= Qt::AltModifier;
            else if (token == "Arrow Up/Down")
                p.keys = {Qt::Key_Up, Qt::Key_Down};
            else if (token == "Space bar")
                p.keys = {Qt::Key_Space};
            else if (token == "<Backspace>")
                p.keys = {Qt::Key_Backspace};
            else if (token.size() == 3 && token.startsWith('<') && token.at(1).isLetter())
                p.keys = {Qt::Key_A + (token.at(1).toLatin1() - 'A')};
            else if (QKeySequence(token).count() == 1)
                p.keys = {QKeySequence(token)[0]};
        }
        return p;
    }
};

// Sends every key with every modifier set through the window's event filter and collects the
// combinations that do something. The help's rows are then parsed into combinations too, and the
// two sets are compared in both directions.
TEST_F(QuickHelpAndKeyFilter, ListTheSameCommands)
{
    MainWindow* w = window();
    ASSERT_NE(w, nullptr);
    KVmsl_key* k = loadExampleKey();
    ASSERT_NE(k, nullptr);
    kvTakeOutputAsRunning();
    // Five different values, so that a command moving the loop end from one candidate to another
    // shows up as a change in the key record.
    const int32_t candidates[KV_LOOP_CANDIDATES] = {1500, 1520, 1540, 1560, 1580};
    std::memcpy(k->loopOutCandidates, candidates, sizeof candidates);
    KVrecordingListener listener;
    w->modelFacade()->addListener(&listener);
    HeaderWidget* header = w->centralHolderWidget()->header();

    // What the filter does with one press and release: consumed, or any
    // effect on the model, the key record, the header or a message.
    auto handled = [&](const Combo& c) {
        // A byte copy of the whole record. It serves twice: to detect that a press changed
        // anything, and to put the record back afterwards.
        const KVmsl_key before = *k;
        const bool headerShown = header->isVisible();
        const int messages = prompts.messages.size();
        listener.clear();
        QKeyEvent press(QEvent::KeyPress, c.key, c.modifiers);
        QKeyEvent release(QEvent::KeyRelease, c.key, c.modifiers);
        // The filter is called directly instead of sending the events, so a key it lets pass
        // reaches no widget and cannot cause an effect there.
        bool consumed = w->eventFilter(w, &press);
        // The call stands left of the || on purpose: the other way round, a consumed press would
        // skip the release, and the filter would never see the key go up.
        consumed = w->eventFilter(w, &release) || consumed;
        // A command may act and still let the event pass, so any notification, changed record,
        // toggled header or new message counts as handling too.
        const bool effect = !listener.log.empty() || std::memcmp(&before, k, sizeof before) != 0 ||
                            header->isVisible() != headerShown || prompts.messages.size() != messages;
        // Back to the state before.
        {
            KVaudioengine* engine = KVaudio_getRecorder();
            // The playlist is changed only under its mutex. Emptying it and clearing `playing`
            // keeps playback started by one combination from affecting how the next one is judged.
            std::lock_guard<std::mutex> lock(engine->playlistMutex);
            engine->playlist.clear();
            engine->playing = false;
        }
        *k = before;
        header->setVisible(headerShown);
        return consumed || effect;
    };

    // Only the 65 keys gathered here are tried. A help row with a key outside this list would be
    // reported as not handled, so a new command on another key needs an entry here.
    std::vector<int> keys;
    for (int key = Qt::Key_A; key <= Qt::Key_Z; ++key)
        keys.push_back(key);
    for (int key = Qt::Key_0; key <= Qt::Key_9; ++key)
        keys.push_back(key);
    for (int key = Qt::Key_F1; key <= Qt::Key_F12; ++key)
        keys.push_back(key);
    for (int key : {Qt::Key_Space, Qt::Key_Backspace, Qt::Key_Delete, Qt::Key_Left, Qt::Key_Right, Qt::Key_Return,
                    Qt::Key_Escape, Qt::Key_Tab, Qt::Key_Home, Qt::Key_End, Qt::Key_PageUp, Qt::Key_PageDown,
                    Qt::Key_Insert, Qt::Key_Plus, Qt::Key_Minus})
        keys.push_back(key);
    // Last: they change the selection level.
    keys.push_back(Qt::Key_Up);
    keys.push_back(Qt::Key_Down);
    // Ctrl+Alt and Shift+Alt are not among the sets; a help row using one of them would need it
    // added here.
    const Qt::KeyboardModifiers modifierSets[] = {Qt::NoModifier, Qt::ShiftModifier, Qt::ControlModifier,
                                                  Qt::AltModifier, Qt::ShiftModifier | Qt::ControlModifier};
    std::set<Combo> handledCombos;
    for (int key : keys)
        for (Qt::KeyboardModifiers m : modifierSets)
            if (handled({key, m}))
                handledCombos.insert({key, m});
    // Up and Down are swallowed without a modifier, so that no list moves on
    // its own; that is no command.
    handledCombos.erase({Qt::Key_Up, Qt::NoModifier});
    // The erasing matters to the subset test below as well: with plain Down still in the set, a
    // handled Down with a modifier would not count as minimal and would never be looked up in the
    // help.
    handledCombos.erase({Qt::Key_Down, Qt::NoModifier});

    std::set<Combo> keyCommands;  // keyboard-only rows
    // These need not be handled by the filter; they only excuse a handled key that the help lists
    // together with a mouse action.
    std::set<Combo> heldKeys;     // keys held for a click
    QuickHelpDialog help(nullptr);
    for (const char* layout : {"formLayout", "formLayout_2"})
        for (const HelpRow& row : helpRows(help, layout)) {
            const Parsed p = parse(row.command);
            for (int key : p.keys)
                (p.mouse ? heldKeys : keyCommands).insert({key, p.modifiers});
        }
    // With no parsed commands the next loop would check nothing and pass.
    ASSERT_FALSE(keyCommands.empty());

    for (const Combo& c : keyCommands)
        EXPECT_TRUE(handledCombos.count(c)) << "in the help, not handled: " << name(c);
    // A handled press is listed unless a press of the same key with fewer
    // modifiers is handled too (Ctrl+Space plays as Space does).
    for (const Combo& c : handledCombos) {
        // Another handled combination of the same key rules this one out if its modifiers are a
        // proper subset. For Shift+Ctrl, a handled Ctrl does so, since Ctrl & (Shift|Ctrl) is
        // Ctrl. For Ctrl alone, a handled Shift does not, since Shift & Ctrl is 0.
        bool minimal = true;
        for (const Combo& other : handledCombos)
            if (other.key == c.key && other.modifiers != c.modifiers && (other.modifiers & c.modifiers) == other.modifiers)
                minimal = false;
        if (minimal) {
            EXPECT_TRUE(keyCommands.count(c) || heldKeys.count(c)) << "handled, not in the help: " << name(c);
        }
    }
    // The listener is a local of this test, so it is taken off the model before it goes out of
    // scope.
    w->modelFacade()->removeListener(&listener);
}
