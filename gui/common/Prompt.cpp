#include "Prompt.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QInputDialog>
#include <QLineEdit>
#include <QPushButton>

namespace Prompt {
namespace {

MessageHandler& messageHandler()
{
    static MessageHandler handler;
    return handler;
}

ChooserHandler& chooserHandler()
{
    static ChooserHandler handler;
    return handler;
}

TextHandler& textHandler()
{
    static TextHandler handler;
    return handler;
}

QMessageBox::StandardButton ask(QWidget* parent, const Message& message)
{
    if (messageHandler())
        return messageHandler()(parent, message);
    if (message.action != QMessageBox::NoButton) {
        QMessageBox box(parent);
        setUpBox(&box, message);
        return static_cast<QMessageBox::StandardButton>(box.exec());
    }
    switch (message.kind) {
    case Kind::Information:
        return QMessageBox::information(parent, message.title, message.text, message.buttons,
                                        message.defaultButton);
    case Kind::Warning:
        return QMessageBox::warning(parent, message.title, message.text, message.buttons, message.defaultButton);
    case Kind::Critical:
        return QMessageBox::critical(parent, message.title, message.text, message.buttons, message.defaultButton);
    case Kind::Question:
        break;
    }
    return QMessageBox::question(parent, message.title, message.text, message.buttons, message.defaultButton);
}

// Qt's own file dialog reads the quotes in its name line as a list of names
// ("a" "b"), so a name with a quote in it could be neither proposed nor typed:
// "Flügel "Ω"" became "Ω". Here a line that names one file is read whole: any
// name where one file is asked for, and an existing file where several may be
// chosen (a line naming no file keeps the list reading there).
class WholeNameFileDialog : public QFileDialog {
public:
    WholeNameFileDialog(QWidget* parent, const Chooser& chooser)
        : QFileDialog(parent, chooser.caption, chooser.folder, chooser.filter)
    {
        if (chooser.kind == ChooserKind::SaveFile) {
            setAcceptMode(AcceptSave);
            setFileMode(AnyFile);
            setOption(DontConfirmOverwrite, !chooser.confirmOverwrite);
        } else {
            setFileMode(chooser.kind == ChooserKind::OpenFiles ? ExistingFiles : ExistingFile);
        }
    }

    QStringList chosen() const
    {
        if (!wholeName_.isEmpty())
            return {wholeName_};
        const QStringList typed = typedList();
        return typed.isEmpty() ? selectedFiles() : typed;
    }

    void accept() override
    {
        const QString path = wholeNamePath();
        if (path.isEmpty()) {
            QFileDialog::accept();
            return;
        }
        const QFileInfo info(path);
        if (!takes(path))
            return;
        if (info.isDir()) {
            setDirectory(path);
            nameLine_->clear();
            return;
        }
        if (acceptMode() == AcceptSave && info.exists() && !testOption(DontConfirmOverwrite)
            && QMessageBox::warning(this, windowTitle(),
                                    QFileDialog::tr("%1 already exists.\nDo you want to replace it?")
                                        .arg(info.fileName()),
                                    QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
                   != QMessageBox::Yes)
            return;
        wholeName_ = path;
        QDialog::accept();
    }

protected:
    // The toolkit's own dialog has built its widgets once it shows; a
    // platform's dialog has none of them on screen and reads names itself.
    void showEvent(QShowEvent* event) override
    {
        QFileDialog::showEvent(event);
        if (nameLine_)
            return;
        auto* line = findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        auto* box = findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
        if (!line || !box || !line->isVisibleTo(this))
            return;
        for (QAbstractButton* button : box->buttons())
            if (box->buttonRole(button) == QDialogButtonBox::AcceptRole)
                acceptButton_ = button;
        if (!acceptButton_)
            return;
        nameLine_ = line;
        // After the dialog's own check, which greys the button for a list of
        // names that do not exist.
        connect(nameLine_, &QLineEdit::textChanged, this, [this] { enableForWholeName(); });
        acceptButton_->installEventFilter(this);
        enableForWholeName();
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == acceptButton_ && event->type() == QEvent::EnabledChange)
            enableForWholeName();
        return QFileDialog::eventFilter(watched, event);
    }

private:
    // The path the name line names when it is read whole, else empty.
    QString wholeNamePath() const
    {
        if (!nameLine_)
            return QString();
        const QString text = nameLine_->text();
        if (!text.contains(QLatin1Char('"')))
            return QString();
        const QString path = QDir::cleanPath(directory().absoluteFilePath(text));
        if (fileMode() == ExistingFiles && !QFileInfo(path).isFile())
            return QString();
        return path;
    }

    // The files a typed list ("a" "b") names where several may be chosen, in
    // the typed order. The toolkit's dialog gives the rows its completion
    // selected instead, once the folder is listed: a file its filter hides,
    // or one the completion passed by, was lost.
    QStringList typedList() const
    {
        if (!nameLine_ || fileMode() != ExistingFiles)
            return {};
        const QStringList tokens = nameLine_->text().split(QLatin1Char('"'));
        if (tokens.size() < 3)
            return {};
        QStringList files;
        for (int i = 1; i < tokens.size(); i += 2) {
            const QString path = QDir::cleanPath(directory().absoluteFilePath(tokens.at(i)));
            if (!tokens.at(i).isEmpty() && QFileInfo(path).isFile() && !files.contains(path))
                files << path;
        }
        return files;
    }

    // A folder is gone into, as the dialog does with any name.
    bool takes(const QString& path) const
    {
        const QFileInfo info(path);
        return fileMode() == AnyFile || info.isFile() || info.isDir();
    }

    // Save or Open as the whole name allows, whatever the list reading said.
    void enableForWholeName()
    {
        const QString path = wholeNamePath();
        if (acceptButton_ && !path.isEmpty() && acceptButton_->isEnabled() != takes(path))
            acceptButton_->setEnabled(takes(path));
    }

    QLineEdit* nameLine_ = nullptr;
    QAbstractButton* acceptButton_ = nullptr;
    QString wholeName_;
};

QStringList choose(QWidget* parent, const Chooser& chooser)
{
    if (chooserHandler())
        return chooserHandler()(parent, chooser);
    QStringList result;
    if (chooser.kind == ChooserKind::ExistingFolder) {
        result << QFileDialog::getExistingDirectory(parent, chooser.caption, chooser.folder);
    } else {
        WholeNameFileDialog dialog(parent, chooser);
        if (dialog.exec() == QDialog::Accepted)
            result = dialog.chosen();
    }
    result.removeAll(QString());
    return result;
}

Message message(Kind kind, const QString& title, const QString& text, QMessageBox::StandardButtons buttons,
                QMessageBox::StandardButton defaultButton)
{
    Message m;
    m.kind = kind;
    m.title = title;
    m.text = text;
    m.buttons = buttons;
    m.defaultButton = defaultButton;
    return m;
}

QString first(const QStringList& list)
{
    return list.isEmpty() ? QString() : list.first();
}

}  // namespace

void setUpBox(QMessageBox* box, const Message& message)
{
    static const QMessageBox::Icon icons[] = {QMessageBox::Information, QMessageBox::Warning, QMessageBox::Critical,
                                              QMessageBox::Question};
    box->setIcon(icons[static_cast<int>(message.kind)]);
    box->setWindowTitle(message.title);
    box->setText(message.text);
    box->setStandardButtons(message.buttons ? message.buttons : QMessageBox::StandardButtons(QMessageBox::Ok));
    if (message.defaultButton != QMessageBox::NoButton)
        box->setDefaultButton(message.defaultButton);
    QAbstractButton* action = message.action != QMessageBox::NoButton ? box->button(message.action) : nullptr;
    if (!action)
        return;
    action->setText(message.actionText);
    // An Escape or a close never acts: it answers as the default does.
    if (QAbstractButton* plain = box->defaultButton())
        box->setEscapeButton(plain);
    if (message.actionTarget)
        QObject::connect(message.actionTarget, &QObject::destroyed, action, [action] { action->setEnabled(false); });
    else
        action->setEnabled(false);
}

MessageHandler setMessageHandler(MessageHandler handler)
{
    MessageHandler previous = std::move(messageHandler());
    messageHandler() = std::move(handler);
    return previous;
}

ChooserHandler setChooserHandler(ChooserHandler handler)
{
    ChooserHandler previous = std::move(chooserHandler());
    chooserHandler() = std::move(handler);
    return previous;
}

TextHandler setTextHandler(TextHandler handler)
{
    TextHandler previous = std::move(textHandler());
    textHandler() = std::move(handler);
    return previous;
}

namespace {
bool g_nobodyAnswers = false;
}

void setNobodyAnswers(bool nobody)
{
    g_nobodyAnswers = nobody;
}

bool nobodyAnswers()
{
    return g_nobodyAnswers;
}

void endModalDialogs()
{
    // Listed first: a dialog whose rejection opens another (or that stays
    // up until its work ends) is rejected once, not chased.
    QList<QPointer<QDialog>> open;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* dialog = qobject_cast<QDialog*>(widget); dialog && dialog->isVisible() && dialog->isModal())
            open << dialog;
    for (const QPointer<QDialog>& dialog : open)
        if (dialog)
            dialog->reject();
}

bool textInput(QWidget* parent, const QString& title, const QString& label, const QString& text, QString* answer)
{
    if (textHandler())
        return textHandler()(parent, {title, label, text}, answer);
    bool ok = false;
    const QString typed = QInputDialog::getText(parent, title, label, QLineEdit::Normal, text, &ok);
    if (ok && answer)
        *answer = typed;
    return ok;
}

QMessageBox::StandardButton information(QWidget* parent, const QString& title, const QString& text,
                                        QMessageBox::StandardButtons buttons,
                                        QMessageBox::StandardButton defaultButton)
{
    return ask(parent, message(Kind::Information, title, text, buttons, defaultButton));
}

QMessageBox::StandardButton warning(QWidget* parent, const QString& title, const QString& text,
                                    QMessageBox::StandardButtons buttons, QMessageBox::StandardButton defaultButton)
{
    return ask(parent, message(Kind::Warning, title, text, buttons, defaultButton));
}

QMessageBox::StandardButton critical(QWidget* parent, const QString& title, const QString& text,
                                     QMessageBox::StandardButtons buttons, QMessageBox::StandardButton defaultButton)
{
    return ask(parent, message(Kind::Critical, title, text, buttons, defaultButton));
}

QMessageBox::StandardButton question(QWidget* parent, const QString& title, const QString& text,
                                     QMessageBox::StandardButtons buttons, QMessageBox::StandardButton defaultButton)
{
    return ask(parent, message(Kind::Question, title, text, buttons, defaultButton));
}

bool warningWithAction(QWidget* parent, const QString& title, const QString& text, const QString& actionText,
                       QObject* target)
{
    Message asked = message(Kind::Warning, title, text, QMessageBox::Ok | QMessageBox::Abort, QMessageBox::Ok);
    asked.action = QMessageBox::Abort;
    asked.actionText = actionText;
    asked.actionTarget = target;
    return ask(parent, asked) == QMessageBox::Abort;
}

QString openFileName(QWidget* parent, const QString& caption, const QString& folder, const QString& filter)
{
    return first(choose(parent, {ChooserKind::OpenFile, caption, folder, filter}));
}

QStringList openFileNames(QWidget* parent, const QString& caption, const QString& folder, const QString& filter)
{
    return choose(parent, {ChooserKind::OpenFiles, caption, folder, filter});
}

QString saveFileName(QWidget* parent, const QString& caption, const QString& folder, const QString& filter,
                     bool confirmOverwrite)
{
    return first(choose(parent, {ChooserKind::SaveFile, caption, folder, filter, confirmOverwrite}));
}

QString existingFolder(QWidget* parent, const QString& caption, const QString& folder)
{
    return first(choose(parent, {ChooserKind::ExistingFolder, caption, folder, QString()}));
}

}  // namespace Prompt
