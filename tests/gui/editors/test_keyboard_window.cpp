// The keyboard panel in the real main window: its dock, delete mode switched
// by a held Backspace through the window's key filter, and dropped files
// handed to the import with the key under the drop.
#include "CentralWidgetHolder.h"
#include "DockWidget.h"
#include "KeyItem.h"
#include "KeyboardView.h"
#include "KeyboardWidget.h"
#include "MainWindow.h"
#include "kv_filesystem.h"
#include "kv_gui_fixture.h"
#include "kv_keyfiles.h"
#include "kv_screenshot.h"
#include "kv_take_landing.h"

#include <QApplication>
#include <QDialog>
#include <QMimeData>
#include <QSpinBox>
#include <QTest>
#include <QUrl>

#include <functional>
#include <vector>

namespace {

// Runs the keyboard panel inside the real main window and checks what reaches it from outside.
// SetUp finds the panel through its dock, and the tests then act as a user would: keys go to the
// native window, clicks and drags to the view's viewport, at points that keyPoint() works out from
// the key items. Results are read back from the key items, the sample file on disk and the prompts
// and import calls the window produced. The tests call loadExampleKey(60) before they use key 60
// as a key with a sample.
class KeyboardWindow : public KVmainWindowTest {
protected:
    void SetUp() override
    {
        w = activeWindow();
        ASSERT_NE(w, nullptr);
        // The cast gives null if the dock holds another kind of widget. A failed assertion here
        // keeps the test body from running, so the tests use the three pointers unchecked.
        keyboard = qobject_cast<KeyboardWidget*>(w->dock("KeyboardDock")->widget());
        ASSERT_NE(keyboard, nullptr);
        view = keyboard->keyboardView();
    }

    // Centre of the key across, 85 % of the way down: a key with top 0 and height 100 is hit at y
    // = 85. The point goes from item to scene to viewport coordinates, which the mouse and drag
    // events need.
    QPoint keyPoint(int n) const
    {
        const KeyItem* key = view->key(n);
        const QRectF r = key->boundingRect();
        return view->mapFromScene(key->mapToScene(QPointF(r.center().x(), r.top() + 0.85 * r.height())));
    }
    // Sent to the window handle rather than to a widget, so Qt passes the key on to whatever has
    // the focus. The focus set beforehand therefore decides where it lands.
    void keyPress(Qt::Key key) { QTest::keyPress(w->windowHandle(), key); }
    void keyRelease(Qt::Key key) { QTest::keyRelease(w->windowHandle(), key); }

    MainWindow* w = nullptr;
    KeyboardWidget* keyboard = nullptr;
    KeyboardView* view = nullptr;
};

} // namespace

TEST_F(KeyboardWindow, TheDockHoldsTheKeyboardOfTheCurrentMultisample)
{
    EXPECT_EQ(MainWindowTester::keyboardWidget(*w), keyboard);
    EXPECT_FALSE(view->key(60)->isInRange());
    loadExampleKey(60);
    w->modelFacade()->refreshKeySamples(); // as a recording or an import ends
    ASSERT_TRUE(kvShowKey(*w->modelFacade(), 60, true));
    // A new multisample spans 48..79.
    EXPECT_TRUE(view->key(60)->isInRange());
    EXPECT_TRUE(view->key(60)->hasSampleFile());
    EXPECT_TRUE(view->key(60)->isCurrent());
    // 47 and 79 test both edges of the range: the first key below it and the last key within it.
    EXPECT_FALSE(view->key(47)->isInRange());
    EXPECT_TRUE(view->key(79)->isInRange());
    w->resize(1400, 900);
    kvSaveScreenshot(w, "main_window_keyboard");
}

// Delete mode through the window: on while Backspace is held with no text
// input focused and no modal dialog; a click then deletes at once; whatever
// ends the held key ends delete mode.
TEST_F(KeyboardWindow, BackspaceHeldTurnsAClickIntoADeletion)
{
    // Needed before the loop as well, because the sample path below is built from the current
    // multisample's name.
    loadExampleKey(60);
    auto* rangeStart = keyboard->findChild<QSpinBox*>("spinBox_keyRangeStart");
    ASSERT_NE(rangeStart, nullptr);
    struct Case {
        const char* what;
        // Runs after the focus was put on the central widget. A failed ASSERT inside one of these
        // only leaves the lambda, and the click still follows.
        std::function<void()> before; // what happens before the click
        bool deletes;
    };
    const Case cases[] = {
        {"Backspace held", [&] { keyPress(Qt::Key_Backspace); }, true},
        {"Backspace pressed and released",
         [&] {
             keyPress(Qt::Key_Backspace);
             keyRelease(Qt::Key_Backspace);
         },
         false},
        {"Backspace pressed in a text input",
         [&] {
             rangeStart->setFocus();
             keyPress(Qt::Key_Backspace);
         },
         false},
        {"Backspace released in a text input",
         [&] {
             keyPress(Qt::Key_Backspace);
             rangeStart->setFocus();
             keyRelease(Qt::Key_Backspace);
         },
         false},
        {"another program became active",
         [&] {
             keyPress(Qt::Key_Backspace);
             // Delivered directly to the application object, so no real window has to lose
             // activation. The key is still down when the click comes.
             QApplicationStateChangeEvent inactive(Qt::ApplicationInactive);
             QApplication::sendEvent(qApp, &inactive);
         },
         false},
        {"Backspace pressed under a modal dialog",
         [&] {
             QDialog dialog(w);
             dialog.setModal(true);
             dialog.show();
             ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog, 30000));
             // The press goes to the dialog's own window and is not released there. The click must
             // wait until the main window is active again.
             QTest::keyPress(dialog.windowHandle(), Qt::Key_Backspace);
             dialog.close();
             ASSERT_TRUE(QTest::qWaitForWindowActive(w, 30000));
         },
         false},
    };
    KestrelvaneModel* model = w->modelFacade();
    const std::string file = KVkey_samplePath(60, model->currentProject(), model->currentMultisample()->name);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Restores the sample for each case, since a deleting case removes the file. The path in
        // "file" is taken once and so relies on the same name each time.
        loadExampleKey(60);
        model->refreshKeySamples();
        w->centralHolderWidget()->setFocus();
        ASSERT_FALSE(keyboard->isDeleteMode());
        c.before();
        QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, keyPoint(60));
        EXPECT_EQ(!KVutil_exists(file.c_str()), c.deletes);
        EXPECT_EQ(view->key(60)->hasSampleFile(), !c.deletes);
        w->centralHolderWidget()->setFocus();
        // Ends a Backspace still held, so the next case starts with delete mode off. In the first
        // case this release is what ends the mode.
        keyRelease(Qt::Key_Backspace);
        EXPECT_FALSE(keyboard->isDeleteMode());
    }
    EXPECT_TRUE(prompts.messages.isEmpty()) << "a held Backspace deletes without a question";
}

TEST_F(KeyboardWindow, DroppedFilesReachTheImportWithTheirKey)
{
    loadExampleKey(60);
    struct Import {
        int key;
        QStringList files;
        bool importNow, runModal;
    };
    std::vector<Import> imports;
    // Replaces the import dialog with a recorder, so a drop ends here and its arguments can be
    // compared.
    w->dialogs.importAudioFiles = [&](KestrelvaneModel*, QWidget*, int key, const QStringList& files,
                                      bool importNow, bool runModal) {
        imports.push_back({key, files, importNow, runModal});
    };
    const QString folder = QString::fromStdString(data.path());
    // Sends enter, move and drop in the order a real drag delivers them. The events only point to
    // the mime data, which may live on the stack because sendEvent returns after delivery.
    auto drop = [&](int key, const QStringList& names) {
        QMimeData mime;
        QList<QUrl> urls;
        for (const QString& name : names)
            urls << QUrl::fromLocalFile(folder + "/" + name);
        mime.setUrls(urls);
        const QPoint at = keyPoint(key);
        QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(view->viewport(), &enter);
        QDragMoveEvent move(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(view->viewport(), &move);
        QDropEvent event(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(view->viewport(), &event);
    };
    auto recordPath = [&](const QString& name) { return KVutil_toBackslashPath(folder + "/" + name); };

    // Two files on key 62, then one on key 100 outside the range: each
    // reaches the import with its key, in record form.
    drop(62, {"Piano C3.wav", "Piano D3.WAV"});
    drop(100, {"Harp.aif"});
    ASSERT_EQ(imports.size(), 2u);
    EXPECT_EQ(imports[0].key, 62);
    // Both files arrive in one call and in drop order. ".wav" and ".WAV" count as the same type.
    EXPECT_EQ(imports[0].files, (QStringList{recordPath("Piano C3.wav"), recordPath("Piano D3.WAV")}));
    EXPECT_TRUE(imports[0].runModal) << "several files go through the dialog";
    EXPECT_EQ(imports[1].key, 100);
    EXPECT_EQ(imports[1].files, (QStringList{recordPath("Harp.aif")}));
    EXPECT_FALSE(imports[1].runModal);

    struct Refused {
        QStringList names;
        const char* text;
    };
    // The first pair also mixes types, yet the unsupported format is what gets reported. The last
    // pair shows that ".aiff" and ".aif" count as different types.
    for (const Refused& r : {Refused{{"notes.txt", "Piano C3.wav"}, "At least one file has an unsupported format. Aborting."},
                             Refused{{"Piano C3.wav", "Piano D3.aiff"},
                                     "Please only import files of the same type at once. Aborting."},
                             Refused{{"Harp.aiff", "Harp B3.aif"},
                                     "Please only import files of the same type at once. Aborting."}}) {
        // Both records still hold entries from earlier drops, and the checks below count from
        // zero.
        prompts.messages.clear();
        imports.clear();
        drop(60, r.names);
        EXPECT_TRUE(imports.empty()) << r.text;
        ASSERT_EQ(prompts.messages.size(), 1);
        EXPECT_EQ(prompts.messages[0].kind, Prompt::Kind::Information);
        EXPECT_EQ(prompts.messages[0].title, "Info");
        EXPECT_EQ(prompts.messages[0].text, r.text);
    }
}
