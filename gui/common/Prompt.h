// Every message box, text input and file or folder chooser of the program goes through
// these functions, so that one handler (a test's answerer) can stand in for
// the user. Without a handler they open the toolkit's own dialogs.
#pragma once

#include <QMessageBox>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>

class QWidget;

namespace Prompt {

enum class Kind { Information, Warning, Critical, Question };

struct Message {
    Kind kind;
    QString title;
    QString text;
    QMessageBox::StandardButtons buttons;
    QMessageBox::StandardButton defaultButton;
    // A button that says what it does: `action` (one of `buttons`) shows
    // this text instead of its standard one; choosing it answers `action`.
    QMessageBox::StandardButton action = QMessageBox::NoButton;
    QString actionText;
    // What the action acts on: its button greys once this is gone, as a
    // box may stay open past the end of what it names.
    QPointer<QObject> actionTarget;
};

// Sets up `box` as `message` asks: its buttons, the action's text, the
// default and escape buttons.
void setUpBox(QMessageBox* box, const Message& message);

enum class ChooserKind { OpenFile, OpenFiles, SaveFile, ExistingFolder };

struct Chooser {
    ChooserKind kind;
    QString caption;
    QString folder;  // the starting folder or file, with "/"
    QString filter;
    // A save chooser asks before an existing file is chosen; callers that
    // ask themselves (they add the file's ending) turn it off.
    bool confirmOverwrite = true;
};

struct TextRequest {
    QString title;
    QString label;
    QString text;  // the text the field starts with
};

using MessageHandler = std::function<QMessageBox::StandardButton(QWidget* parent, const Message&)>;
// Returns false when the user cancelled, else true with the text in *answer.
using TextHandler = std::function<bool(QWidget* parent, const TextRequest&, QString* answer)>;
// Returns the chosen paths; an empty list means the user cancelled.
using ChooserHandler = std::function<QStringList(QWidget* parent, const Chooser&)>;

// Replaces the dialogs (an empty function restores them). Returns the previous handler.
MessageHandler setMessageHandler(MessageHandler handler);
ChooserHandler setChooserHandler(ChooserHandler handler);
TextHandler setTextHandler(TextHandler handler);

QMessageBox::StandardButton information(QWidget* parent, const QString& title, const QString& text,
                                        QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                                        QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);
QMessageBox::StandardButton warning(QWidget* parent, const QString& title, const QString& text,
                                    QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                                    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);
QMessageBox::StandardButton critical(QWidget* parent, const QString& title, const QString& text,
                                     QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                                     QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);
QMessageBox::StandardButton question(QWidget* parent, const QString& title, const QString& text,
                                     QMessageBox::StandardButtons buttons = QMessageBox::Yes | QMessageBox::No,
                                     QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);

// A warning with OK (the default, also for Escape and a close) and a button
// of its own text that acts on `target` while it lives: true when that
// button was chosen.
bool warningWithAction(QWidget* parent, const QString& title, const QString& text, const QString& actionText,
                       QObject* target);

// Ends every modal dialog open in the program as its Cancel would, for a
// way out that nobody is there to answer; an ended message box answers
// NoButton. The code that opened a dialog goes on once it has returned.
void endModalDialogs();
// Set while the program quits without questions (from the quit's start until
// its window is shown again): code that would still ask something (a view
// closing under the quit) asks nothing and takes it as unanswered.
void setNobodyAnswers(bool nobody);
bool nobodyAnswers();

// A one-line text input with normal echo; false when the user cancelled.
bool textInput(QWidget* parent, const QString& title, const QString& label, const QString& text, QString* answer);

QString openFileName(QWidget* parent, const QString& caption, const QString& folder, const QString& filter);
QStringList openFileNames(QWidget* parent, const QString& caption, const QString& folder, const QString& filter);
QString saveFileName(QWidget* parent, const QString& caption, const QString& folder, const QString& filter,
                     bool confirmOverwrite = true);
QString existingFolder(QWidget* parent, const QString& caption, const QString& folder);

}  // namespace Prompt
