// The MIDI monitor: rows of incoming messages, newest first and at most 100,
// delivered from the MIDI input thread, and the Clear button.
#include "MidiMonitorWidget.h"
#include "kv_midi.h"
#include "kv_prefs.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QPushButton>
#include <QTreeWidget>

#include <algorithm>
#include <thread>

namespace {

using Bytes = std::vector<unsigned char>;

// Runs each test against a fresh monitor widget and reads results back from its tree widget. A
// test passes raw messages to deliver(), which pushes them through the input callback on a second
// thread and then runs the event loop until the rows appear. row() then returns one line's four
// cells for comparison, with index 0 the newest.
class MidiMonitor : public ::testing::Test {
protected:
    void SetUp() override
    {
        KVmidi_reset();
        KVprefs_setDefaults();
        // The tests send on channels 1 and 2 and expect rows for both.
        KVprefs_setMidiInChannel(KV_MIDI_ALL_CHANNELS);
        monitor = std::make_unique<MidiMonitorWidget>();
        list = monitor->findChild<QTreeWidget*>("treeWidget_midiCommands");
        // A fatal failure here makes GoogleTest skip the test body, so the tests can use list
        // without checking it.
        ASSERT_NE(list, nullptr);
    }
    void TearDown() override
    {
        // The list is a child of the monitor, so its pointer dangles from here on.
        monitor.reset();
        KVmidi_reset();
    }

    // Feeds messages through the MIDI layer's input callback on another
    // thread, as RtMidi does, then lets the GUI thread take them.
    void deliver(const std::vector<Bytes>& messages)
    {
        // Rows stop at the limit: 150 messages into an empty list give min(0 + 150, 100) = 100.
        // Waiting for 150 would run into the timeout.
        const int expected = std::min(list->topLevelItemCount() + static_cast<int>(messages.size()),
                                      MidiMonitorWidget::maxRows);
        std::thread input([&] {
            // Copied per message because the callback takes a non-const pointer and the messages
            // are const.
            for (Bytes m : messages)
                KVmidi_inputCallback(0.0, &m, nullptr);
        });
        input.join();
        QElapsedTimer timer;
        timer.start();
        // Running out of time fails nothing here; the row count asserted by the caller does.
        while (timer.elapsed() < 60000 && list->topLevelItemCount() < expected)
            QApplication::processEvents(QEventLoop::AllEvents, 5);
        // Whatever is still queued (the rows beyond the limit) too.
        QApplication::processEvents();
    }
    QStringList row(int i) const
    {
        QStringList texts;
        for (int c = 0; c < 4; ++c)
            texts << list->topLevelItem(i)->text(c);
        return texts;
    }
    std::unique_ptr<MidiMonitorWidget> monitor;
    QTreeWidget* list = nullptr;
};

} // namespace

TEST_F(MidiMonitor, WindowAndList)
{
    EXPECT_EQ(monitor->windowTitle(), "MIDI Monitor");
    EXPECT_EQ(monitor->size(), QSize(762, 372));
    EXPECT_TRUE(monitor->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_TRUE(monitor->windowFlags() & Qt::CustomizeWindowHint);
    ASSERT_EQ(list->columnCount(), 4);
    const QStringList labels{"Status", "Data1", "Data2", "Comment"};
    const int widths[] = {100, 80, 80, 300};
    for (int c = 0; c < 4; ++c) {
        EXPECT_EQ(list->headerItem()->text(c), labels[c]);
        EXPECT_EQ(list->columnWidth(c), widths[c]);
    }
    EXPECT_EQ(list->selectionMode(), QAbstractItemView::SingleSelection);
    EXPECT_EQ(list->focusPolicy(), Qt::NoFocus);
    EXPECT_FALSE(list->header()->isHidden());
}

TEST_F(MidiMonitor, RowsShowTheBytesAndTheDescription)
{
    // Delivered while the window is hidden; there when it is shown.
    deliver({{0x90, 0x3C, 0x64}, {0xFA}, {0xC1, 0x05}});
    ASSERT_EQ(list->topLevelItemCount(), 3);
    monitor->show();
    // The first message sent is in the last row. The low four bits of the status count channels
    // from zero, so 0x90 reads as channel 1 and 0xC1 as channel 2.
    EXPECT_EQ(row(2), (QStringList{"144", "60", "100", "note 60 on, vel=100 channel=1"}));
    EXPECT_EQ(row(1), (QStringList{"250", "-", "-", QString::fromStdString(KVmidi_describeMessage({0xFA}))}));
    EXPECT_EQ(row(0).mid(0, 3), (QStringList{"193", "5", "-"}));
    EXPECT_TRUE(row(0)[3].endsWith(" channel=2")) << row(0)[3].toStdString();
}

TEST_F(MidiMonitor, KeepsTheNewestHundredAndClearStartsAnew)
{
    std::vector<Bytes> messages;
    // Data bytes end at 127, so the velocity tells the rounds apart: message 21 is note 21 with
    // velocity 1, message 149 is note 149 - 128 = 21 with velocity 2.
    for (int i = 0; i < 150; ++i)
        messages.push_back({0x90, static_cast<unsigned char>(i % 128), static_cast<unsigned char>(i / 128 + 1)});
    deliver(messages);
    ASSERT_EQ(list->topLevelItemCount(), 100);
    EXPECT_EQ(row(0).mid(0, 3), (QStringList{"144", "21", "2"}));  // message 149
    EXPECT_EQ(row(99).mid(0, 3), (QStringList{"144", "50", "1"})); // message 50

    monitor->findChild<QPushButton*>("pushButton_clear")->click();
    EXPECT_EQ(list->topLevelItemCount(), 0);
    deliver({{0x80, 0x3C, 0x40}});
    ASSERT_EQ(list->topLevelItemCount(), 1);
    EXPECT_EQ(row(0).mid(0, 3), (QStringList{"128", "60", "64"}));
}
