/*
 * Lists incoming MIDI messages as rows of up to three decimal bytes and a description. The
 * listener callback unpacks the pointer and passes a copy to onMidiIn, which builds the row, puts
 * it on top and trims the list at the bottom.
 */
#include "MidiMonitorWidget.h"
#include "ui_MidiMonitorWidget.h"

#include "MidiManager.h"

#include <QHeaderView>
#include <QTreeWidgetItem>

MidiMonitorWidget::MidiMonitorWidget(QWidget* parent) : QDialog(parent), ui(new Ui::MidiMonitorWidget)
{
    ui->setupUi(this);
    setWindowFlags(windowFlags() | Qt::CustomizeWindowHint | Qt::WindowStaysOnTopHint);

    QTreeWidget* list = ui->treeWidget_midiCommands;
    list->setColumnCount(4);
    const int widths[] = {100, 80, 80, 300};
    for (int column = 0; column < 4; ++column)
        list->setColumnWidth(column, widths[column]);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->setFocusPolicy(Qt::NoFocus);
    list->setHeaderLabels({tr("Status"), tr("Data1"), tr("Data2"), tr("Comment")});
    list->header()->show();
}

MidiMonitorWidget::~MidiMonitorWidget() = default;

void MidiMonitorWidget::onMidiMessage(std::vector<unsigned char>* message)
{
    // A null message adds no row.
    if (message)
        onMidiIn(*message);
}

void MidiMonitorWidget::onMidiIn(std::vector<unsigned char> message)
{
    // Short messages show a dash for absent bytes: the two bytes 192 and 5 appear as 192, 5 and -.
    auto byteText = [&](size_t i) {
        return i < message.size() ? QString::number(message[i]) : QStringLiteral("-");
    };
    // The description is plain ASCII but may quote bytes; Latin-1 shows any byte.
    const QString comment = QString::fromLatin1(MidiManager::describe(message).c_str());
    auto* row = new QTreeWidgetItem(QStringList{byteText(0), byteText(1), byteText(2), comment});
    QTreeWidget* list = ui->treeWidget_midiCommands;
    list->insertTopLevelItem(0, row);
    // takeTopLevelItem hands the row over to the caller, so it has to be deleted here. With 100
    // rows kept, the 101st message removes the oldest.
    while (list->topLevelItemCount() > maxRows)
        delete list->takeTopLevelItem(list->topLevelItemCount() - 1);
}

void MidiMonitorWidget::on_pushButton_clear_clicked()
{
    ui->treeWidget_midiCommands->clear();
}
