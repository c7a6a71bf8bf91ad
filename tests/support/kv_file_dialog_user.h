// Lets the toolkit's own file dialog open while it lives, even under a prompt
// double, and answers it as a user would: the name line read or typed, then
// the dialog's Save or Open button clicked when it is enabled (else Cancel);
// its own questions are answered Yes.
#pragma once

#include "Prompt.h"
#include "kv_modal_answerer.h"

#include <QAbstractButton>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QPointer>
#include <QTest>

#include <memory>

class KVfileDialogUser {
public:
    struct Seen {
        QString title;
        QString proposed;     // the name line as the dialog opened
        bool acceptable = false; // Save or Open enabled for what was typed
    };

    KVfileDialogUser()
    {
        previous_ = Prompt::setChooserHandler({});
        answerer_ = std::make_unique<KVmodalAnswerer>([this](QWidget* modal) {
            auto* dialog = qobject_cast<QFileDialog*>(modal);
            auto* line = dialog ? dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")) : nullptr;
            auto* box = dialog ? dialog->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox")) : nullptr;
            if (!line || !box)
                return;
            // Open again after its Save or Open: what it asked was refused.
            if (dialog == answered_) {
                dialog->reject();
                return;
            }
            answered_ = dialog;
            Seen s{dialog->windowTitle(), line->text(), false};
            if (!folder.isEmpty()) {
                // Listed before typing, as a folder the user went to is: the
                // dialog then selects the listed files a typed name names.
                bool listed = false;
                if (auto* files = dialog->findChild<QFileSystemModel*>())
                    QObject::connect(files, &QFileSystemModel::directoryLoaded, dialog, [&listed] { listed = true; });
                dialog->setDirectory(folder);
                if (typeKeys && !QTest::qWaitFor([&] { return listed; }, 20000))
                    qWarning("the chooser did not list \"%s\"", qPrintable(folder));
            }
            if (!typed.isNull()) {
                // Typed into the line as the user does, with the focus there.
                QApplication::setActiveWindow(dialog);
                line->setFocus();
                if (typeKeys) {
                    line->clear();
                    QTest::keyClicks(line, typed);
                } else {
                    line->setText(typed);
                }
            }
            for (QAbstractButton* b : box->buttons())
                if (box->buttonRole(b) == QDialogButtonBox::AcceptRole && b->isEnabled()) {
                    s.acceptable = true;
                    seen.push_back(s);
                    // Later, so that a question it asks is answered by the timer.
                    QMetaObject::invokeMethod(b, &QAbstractButton::click, Qt::QueuedConnection);
                    return;
                }
            seen.push_back(s);
            dialog->reject();
        });
        answerer_->prefer = QMessageBox::Yes;
    }
    ~KVfileDialogUser() { Prompt::setChooserHandler(std::move(previous_)); }
    KVfileDialogUser(const KVfileDialogUser&) = delete;
    KVfileDialogUser& operator=(const KVfileDialogUser&) = delete;

    QString folder;  // the folder gone to before the name is taken (empty: stay)
    QString typed;   // the name typed over the proposal (null: the proposal kept)
    bool typeKeys = false; // typed key by key, as the dialog's completion sees it
    std::vector<Seen> seen;
    // The boxes the toolkit's dialog asked itself (replacing a file, say).
    const QStringList& boxTexts() const { return answerer_->texts; }

private:
    Prompt::ChooserHandler previous_;
    std::unique_ptr<KVmodalAnswerer> answerer_;
    QPointer<QWidget> answered_;  // null once that dialog is gone
};
