// Stands in for the user at every message box, text input and file chooser of the
// program (they all go through Prompt): records what was asked and answers
// from queues. While it lives, no real dialog opens.
#pragma once

#include "Prompt.h"

#include <QList>
#include <QQueue>
#include <QStringList>

class KVpromptDouble {
public:
    KVpromptDouble()
    {
        previousMessage_ = Prompt::setMessageHandler([this](QWidget*, const Prompt::Message& message) {
            messages.append(message);
            if (!buttonAnswers.isEmpty())
                return buttonAnswers.dequeue();
            return defaultAnswer(message);
        });
        previousText_ = Prompt::setTextHandler([this](QWidget*, const Prompt::TextRequest& request, QString* answer) {
            textRequests.append(request);
            if (textAnswers.isEmpty())
                return false;
            const QString typed = textAnswers.dequeue();
            if (answer)
                *answer = typed;
            return true;
        });
        previousChooser_ = Prompt::setChooserHandler([this](QWidget*, const Prompt::Chooser& chooser) {
            choosers.append(chooser);
            return chooserAnswers.isEmpty() ? QStringList() : chooserAnswers.dequeue();
        });
    }
    ~KVpromptDouble()
    {
        Prompt::setMessageHandler(std::move(previousMessage_));
        Prompt::setChooserHandler(std::move(previousChooser_));
        Prompt::setTextHandler(std::move(previousText_));
    }
    KVpromptDouble(const KVpromptDouble&) = delete;
    KVpromptDouble& operator=(const KVpromptDouble&) = delete;

    // The next message box is answered with this button.
    void answer(QMessageBox::StandardButton button) { buttonAnswers.enqueue(button); }
    // The next file or folder chooser returns these paths (empty: cancelled).
    void choose(const QStringList& paths) { chooserAnswers.enqueue(paths); }
    void choose(const QString& path) { chooserAnswers.enqueue(QStringList{path}); }
    // The next text input is answered with this text (unqueued: cancelled).
    void type(const QString& text) { textAnswers.enqueue(text); }

    QStringList titles() const
    {
        QStringList list;
        for (const Prompt::Message& m : messages)
            list << m.title;
        return list;
    }
    QStringList texts() const
    {
        QStringList list;
        for (const Prompt::Message& m : messages)
            list << m.text;
        return list;
    }

    // Unqueued answers: the box's default button, else Ok, Yes or its first button.
    static QMessageBox::StandardButton defaultAnswer(const Prompt::Message& message)
    {
        if (message.defaultButton != QMessageBox::NoButton)
            return message.defaultButton;
        for (QMessageBox::StandardButton b : {QMessageBox::Ok, QMessageBox::Yes})
            if (message.buttons & b)
                return b;
        for (unsigned bit = QMessageBox::FirstButton; bit <= QMessageBox::LastButton; bit <<= 1)
            if (message.buttons & bit)
                return QMessageBox::StandardButton(bit);
        return QMessageBox::NoButton;
    }

    QList<Prompt::Message> messages;
    QList<Prompt::Chooser> choosers;
    QQueue<QMessageBox::StandardButton> buttonAnswers;
    QQueue<QStringList> chooserAnswers;
    QList<Prompt::TextRequest> textRequests;
    QQueue<QString> textAnswers;

private:
    Prompt::MessageHandler previousMessage_;
    Prompt::ChooserHandler previousChooser_;
    Prompt::TextHandler previousText_;
};
