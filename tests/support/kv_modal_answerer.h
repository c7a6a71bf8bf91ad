// Answers the modal dialogs that open while a GUI test runs: every 10 ms it
// hands the active modal widget to the test's answer, which closes it (a
// message box is answered with its first button, its text kept).
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QObject>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <functional>

class KVmodalAnswerer : public QObject {
public:
    using Answer = std::function<void(QWidget*)>;

    // Without an answer, message boxes are answered and anything else is
    // left open.
    explicit KVmodalAnswerer(Answer answer = Answer()) : answer_(std::move(answer))
    {
        connect(&timer_, &QTimer::timeout, this, [this] {
            QWidget* modal = QApplication::activeModalWidget();
            if (!modal || !modal->isVisible())
                return;
            if (auto* box = qobject_cast<QMessageBox*>(modal)) {
                titles.append(box->windowTitle());
                texts.append(box->text());
                if (beforeAnswer)
                    beforeAnswer(box);
                const QList<QAbstractButton*> buttons = box->buttons();
                if (QAbstractButton* preferred = prefer != QMessageBox::NoButton ? box->button(prefer) : nullptr)
                    preferred->click();
                else if (!buttons.isEmpty())
                    buttons.first()->click();
                else
                    box->close();
            } else if (answer_) {
                answer_(modal);
            }
        });
        timer_.start(10);
    }

    QStringList titles;
    QStringList texts;
    // Sees each message box before it is answered (a screenshot, say).
    std::function<void(QMessageBox*)> beforeAnswer;
    // The button clicked in a box that has it; else the box's first button.
    QMessageBox::StandardButton prefer = QMessageBox::NoButton;

private:
    Answer answer_;
    QTimer timer_;
};
