#include "Prompt.h"

#include <QFileDialog>
#include <QInputDialog>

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

QStringList choose(QWidget* parent, const Chooser& chooser)
{
    if (chooserHandler())
        return chooserHandler()(parent, chooser);
    QStringList result;
    switch (chooser.kind) {
    case ChooserKind::OpenFile:
        result << QFileDialog::getOpenFileName(parent, chooser.caption, chooser.folder, chooser.filter);
        break;
    case ChooserKind::OpenFiles:
        result = QFileDialog::getOpenFileNames(parent, chooser.caption, chooser.folder, chooser.filter);
        break;
    case ChooserKind::SaveFile:
        result << QFileDialog::getSaveFileName(parent, chooser.caption, chooser.folder, chooser.filter);
        break;
    case ChooserKind::ExistingFolder:
        result << QFileDialog::getExistingDirectory(parent, chooser.caption, chooser.folder);
        break;
    }
    result.removeAll(QString());
    return result;
}

QString first(const QStringList& list)
{
    return list.isEmpty() ? QString() : list.first();
}

}  // namespace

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
    return ask(parent, {Kind::Information, title, text, buttons, defaultButton});
}

QMessageBox::StandardButton warning(QWidget* parent, const QString& title, const QString& text,
                                    QMessageBox::StandardButtons buttons, QMessageBox::StandardButton defaultButton)
{
    return ask(parent, {Kind::Warning, title, text, buttons, defaultButton});
}

QMessageBox::StandardButton critical(QWidget* parent, const QString& title, const QString& text,
                                     QMessageBox::StandardButtons buttons, QMessageBox::StandardButton defaultButton)
{
    return ask(parent, {Kind::Critical, title, text, buttons, defaultButton});
}

QMessageBox::StandardButton question(QWidget* parent, const QString& title, const QString& text,
                                     QMessageBox::StandardButtons buttons, QMessageBox::StandardButton defaultButton)
{
    return ask(parent, {Kind::Question, title, text, buttons, defaultButton});
}

QString openFileName(QWidget* parent, const QString& caption, const QString& folder, const QString& filter)
{
    return first(choose(parent, {ChooserKind::OpenFile, caption, folder, filter}));
}

QStringList openFileNames(QWidget* parent, const QString& caption, const QString& folder, const QString& filter)
{
    return choose(parent, {ChooserKind::OpenFiles, caption, folder, filter});
}

QString saveFileName(QWidget* parent, const QString& caption, const QString& folder, const QString& filter)
{
    return first(choose(parent, {ChooserKind::SaveFile, caption, folder, filter}));
}

QString existingFolder(QWidget* parent, const QString& caption, const QString& folder)
{
    return first(choose(parent, {ChooserKind::ExistingFolder, caption, folder, QString()}));
}

}  // namespace Prompt
