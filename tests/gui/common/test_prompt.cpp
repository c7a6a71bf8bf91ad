/*
 * Checks the questions, file choosers and text inputs that the program puts to its user, partly
 * through a test double and partly through the toolkit's real dialogs. The double's cases queue
 * answers on a KVpromptDouble, call the Prompt functions and read back what it recorded. The real
 * dialogs block the Prompt call until they end, so those cases need a helper or a timer set up
 * beforehand that acts while the dialog is open. The message handler is state shared by all
 * callers of Prompt, so a case that sets one has to take it out before it returns.
 */
#include "Prompt.h"
#include "kv_file_dialog_user.h"
#include "kv_modal_answerer.h"
#include "kv_prompt_double.h"

#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QInputDialog>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

TEST(Prompt, DoubleRecordsAndAnswersFromItsQueues)
{
    KVpromptDouble user;
    user.answer(QMessageBox::No);
    user.choose(QStringLiteral("/tmp/a.KVprj"));

    // Uses up the one queued No; the questions after it find the answer queue empty.
    EXPECT_EQ(Prompt::question(nullptr, "Question", "Really?"), QMessageBox::No);
    // Unqueued: the default button, else Ok or Yes.
    EXPECT_EQ(Prompt::question(nullptr, "Question", "Again?", QMessageBox::Yes | QMessageBox::No,
                               QMessageBox::No),
              QMessageBox::No);
    EXPECT_EQ(Prompt::warning(nullptr, "Warning", "Careful"), QMessageBox::Ok);
    // With no default named and neither Ok nor Yes on offer, the answer expected is Save, not
    // Cancel.
    EXPECT_EQ(Prompt::question(nullptr, "Q", "Save?", QMessageBox::Save | QMessageBox::Cancel),
              QMessageBox::Save);

    // Chosen paths queue apart from the button answers, so this one is still waiting after four
    // messages.
    EXPECT_EQ(Prompt::openFileName(nullptr, "Open", "/tmp", "*.KVprj"), QStringLiteral("/tmp/a.KVprj"));
    EXPECT_TRUE(Prompt::existingFolder(nullptr, "Folder", "/tmp").isEmpty());  // cancelled

    // Fallback answers are recorded like queued ones. The count is asserted, not just expected,
    // because messages[2] below needs a list that long.
    ASSERT_EQ(user.messages.size(), 4);
    EXPECT_EQ(user.titles(), (QStringList{"Question", "Question", "Warning", "Q"}));
    EXPECT_EQ(user.messages[2].kind, Prompt::Kind::Warning);
    ASSERT_EQ(user.choosers.size(), 2);
    EXPECT_EQ(user.choosers[0].kind, Prompt::ChooserKind::OpenFile);
    EXPECT_EQ(user.choosers[0].filter, QStringLiteral("*.KVprj"));
    EXPECT_EQ(user.choosers[1].kind, Prompt::ChooserKind::ExistingFolder);
}

TEST(Prompt, DoubleAnswersTextInputsAndCancelsUnqueuedOnes)
{
    KVpromptDouble user;
    user.type(QStringLiteral("Strings"));
    QString answer = QStringLiteral("untouched");
    EXPECT_TRUE(Prompt::textInput(nullptr, "Add Project", "Project Name:", QString(), &answer));
    EXPECT_EQ(answer, QStringLiteral("Strings"));
    // Set back so that the cancelled call can be seen to write nothing, neither the proposed
    // "Soft" nor an empty string.
    answer = QStringLiteral("untouched");
    EXPECT_FALSE(Prompt::textInput(nullptr, "Add Multisample", "Multisample Name:", "Soft", &answer));
    EXPECT_EQ(answer, QStringLiteral("untouched"));
    ASSERT_EQ(user.textRequests.size(), 2);
    EXPECT_EQ(user.textRequests[1].title, QStringLiteral("Add Multisample"));
    EXPECT_EQ(user.textRequests[1].label, QStringLiteral("Multisample Name:"));
    EXPECT_EQ(user.textRequests[1].text, QStringLiteral("Soft"));
}

TEST(Prompt, DoubleRestoresThePreviousHandlerWhenItGoes)
{
    int outerCalls = 0;
    // Stands for a handler that was there before the double. It holds a reference to the local
    // outerCalls, so it must not outlive this test.
    Prompt::setMessageHandler([&](QWidget*, const Prompt::Message&) {
        ++outerCalls;
        return QMessageBox::Ok;
    });
    {
        // The inner block ends the double's life before the next message is sent, which is when
        // the outer handler has to be back.
        KVpromptDouble user;
        Prompt::information(nullptr, "Info", "inner");
        EXPECT_EQ(user.messages.size(), 1);
    }
    Prompt::information(nullptr, "Info", "outer");
    // Exactly 1 shows two things: the inner message did not reach this handler, and the later one
    // did.
    EXPECT_EQ(outerCalls, 1);
    Prompt::setMessageHandler({});
}

TEST(Prompt, WithoutAHandlerTheToolkitsTextInputAsks)
{
    // The real dialog, answered once with a text and once with Cancel.
    int shown = 0;
    // Has to exist before textInput is called, since that call returns only once the lambda has
    // accepted or rejected the dialog.
    KVmodalAnswerer answerer([&](QWidget* modal) {
        auto* dialog = qobject_cast<QInputDialog*>(modal);
        if (!dialog)
            return;
        EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Add Project"));
        EXPECT_EQ(dialog->labelText(), QStringLiteral("Project Name:"));
        if (shown++ == 0) {
            dialog->setTextValue(QStringLiteral("Strings"));
            dialog->accept();
        } else {
            dialog->reject();
        }
    });
    QString answer;
    EXPECT_TRUE(Prompt::textInput(nullptr, "Add Project", "Project Name:", QString(), &answer));
    EXPECT_EQ(answer, QStringLiteral("Strings"));
    EXPECT_FALSE(Prompt::textInput(nullptr, "Add Project", "Project Name:", QString(), &answer));
    // Still the text of the first call, as the cancelled second one leaves the string alone.
    EXPECT_EQ(answer, QStringLiteral("Strings"));
    EXPECT_EQ(shown, 2);
}

// For a way out nobody answers: every open modal dialog ends, the ones under
// the top one too, as its Cancel would; a message box answers NoButton
// whatever its default, so no caller takes it for a choice.
TEST(Prompt, EndModalDialogsEndsEveryOpenOneUnanswered)
{
    QDialog below;
    bool asked = false;
    // Starts as Save, so the NoButton expected at the end can only come from the question's return
    // value.
    QMessageBox::StandardButton answer = QMessageBox::Save;
    QTimer ask;
    ask.setSingleShot(true);
    // Runs inside below.exec(), so the box opens on top of a dialog that is already modal, and
    // this lambda stays in question() until the box ends.
    QObject::connect(&ask, &QTimer::timeout, [&] {
        asked = true;
        answer = Prompt::question(&below, "Unsaved Changes", "Save the changes?",
                                  QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, QMessageBox::Save);
    });
    // Polls every 10 ms from the box's own event loop and acts only when both dialogs are visible.
    // It stops itself first, so that it does not fire again while they close.
    QTimer end;
    QObject::connect(&end, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible() || !below.isVisible())
            return;
        end.stop();
        Prompt::endModalDialogs();
    });
    ask.start(0);
    end.start(10);
    // The question is nested in this exec(), so it has returned by now, and asked and answer are
    // settled.
    EXPECT_EQ(below.exec(), QDialog::Rejected);
    EXPECT_TRUE(asked);
    EXPECT_EQ(answer, QMessageBox::NoButton);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

// The toolkit's file dialog reads quotes in its name line as a list of names;
// a line that names one file is read whole, the list kept where it is one.
TEST(Prompt, TheFileDialogReadsANameWithQuotesWhole)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString quoted = QString::fromUtf8("Flügel \"Ω\" <1> & 'x'.KVprj");
    // The names to be opened must exist. "Ω" exists too, so that the line x "Ω" y holds a real
    // name between its quotes and still must not open it.
    for (const QString& name : {quoted, QStringLiteral("a.KVprj"), QStringLiteral("b.KVprj"), QStringLiteral("Ω")})
        QFile(dir.filePath(name)).open(QIODevice::WriteOnly);
    // Not created on disk, so saving under it raises no question about replacing a file.
    const QString fresh = QString::fromUtf8("New \"q\" <2>.KVprj");
    const struct {
        Prompt::ChooserKind kind;
        QString typed;
        QStringList chosen; // empty: Save or Open stays grey
    } rows[] = {
        {Prompt::ChooserKind::OpenFiles, quoted, {quoted}},
        {Prompt::ChooserKind::OpenFile, quoted, {quoted}},
        {Prompt::ChooserKind::OpenFiles, "\"a.KVprj\" \"b.KVprj\"", {"a.KVprj", "b.KVprj"}},
        {Prompt::ChooserKind::OpenFile, "x \"Ω\" y", {}},
        {Prompt::ChooserKind::SaveFile, fresh, {fresh}},
        {Prompt::ChooserKind::SaveFile, "plain.KVprj", {"plain.KVprj"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.typed.toStdString());
        // A new one for each row, so that seen and boxTexts() count this row's dialog alone.
        KVfileDialogUser user;
        user.typed = row.typed;
        QStringList chosen;
        if (row.kind == Prompt::ChooserKind::OpenFiles)
            chosen = Prompt::openFileNames(nullptr, "Open", dir.path(), "Files (*)");
        else if (row.kind == Prompt::ChooserKind::OpenFile)
            chosen << Prompt::openFileName(nullptr, "Open", dir.path(), "Files (*)");
        else
            chosen << Prompt::saveFileName(nullptr, "Save", dir.path() + "/proposed", "Files (*)");
        // A single-file chooser that was cancelled adds an empty string; without this, the row
        // with no chosen names would compare one empty entry with an empty list.
        chosen.removeAll(QString());
        QStringList expected;
        for (const QString& name : row.chosen)
            expected << dir.filePath(name);
        EXPECT_EQ(chosen, expected);
        ASSERT_EQ(user.seen.size(), 1u);
        EXPECT_EQ(user.seen[0].acceptable, !row.chosen.isEmpty());
        EXPECT_TRUE(user.boxTexts().isEmpty()) << user.boxTexts().join('\n').toStdString();
    }

    // The proposal itself, with its quotes, is one name; replacing a file
    // is asked first.
    KVfileDialogUser user;
    // Nothing is typed here, so the proposed name is taken as it stands. That file was created
    // above, hence the one box asking about it.
    EXPECT_EQ(Prompt::saveFileName(nullptr, "Save", dir.filePath(quoted), "Files (*)"), dir.filePath(quoted));
    ASSERT_EQ(user.seen.size(), 1u);
    EXPECT_EQ(user.seen[0].proposed, quoted);
    ASSERT_EQ(user.boxTexts().size(), 1);
    EXPECT_TRUE(user.boxTexts()[0].contains("already exists")) << user.boxTexts()[0].toStdString();
}
