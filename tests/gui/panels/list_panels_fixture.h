// The three list panels as the tests drive them: alone beside a model of their
// own, or inside the real main window. Projects live in the settings' data
// path of a temporary data folder; key samples are small WAV files with
// contents of their own, so copies can be compared byte by byte.
#pragma once

#include "KestrelvaneModel.h"
#include "MainWindow.h"
#include "MultisampleWidget.h"
#include "ProjectsWidget.h"
#include "RecordDialog.h"
#include "SamplesWidget.h"
#include "kv_filesystem.h"
#include "kv_gui_fixture.h"
#include "kv_keyfiles.h"
#include "kv_keysample.h"
#include "ListPanels.h"
#include "kv_modal_answerer.h"
#include "kv_prefs.h"
#include "kv_projects.h"
#include "kv_prompt_double.h"
#include "kv_recording_listener.h"
#include "kv_sample_fixtures.h"
#include "kv_test_support.h"
#include "kv_util.h"
#include "kv_take_landing.h"

#include <QCheckBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

using KVlog = std::vector<std::string>;

// Readable QString values in failure messages.
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

// Where the panels live.
class ListsHost {
public:
    virtual ~ListsHost() = default;
    virtual KestrelvaneModel* model() = 0;
    virtual ProjectsWidget* projects() = 0;
    virtual MultisampleWidget* multisamples() = 0;
    virtual SamplesWidget* samples() = 0;
    virtual QWidget* window() = 0;
    // The navigation keys: Shift, Alt or Ctrl with Up or Down.
    virtual void navigate(Qt::KeyboardModifier modifier, bool up) = 0;
    // The notifications a command gives here, from those the lists cause.
    virtual KVlog heard(const KVlog& fromTheLists) { return fromTheLists; }
};

// The panels alone, registered in the main window's order. Navigation does
// what the main window's key filter does: the panel's level first, then the
// panel's move.
class StandaloneLists : public ListsHost {
public:
    StandaloneLists()
    {
        auto* layout = new QVBoxLayout(&window_);
        projects_ = new ProjectsWidget(&model_, &window_);
        multisamples_ = new MultisampleWidget(&model_, &window_);
        samples_ = new SamplesWidget(&model_, &window_);
        layout->addWidget(projects_);
        layout->addWidget(multisamples_);
        layout->addWidget(samples_);
        window_.resize(310, 1000);
    }
    KestrelvaneModel* model() override { return &model_; }
    ProjectsWidget* projects() override { return projects_; }
    MultisampleWidget* multisamples() override { return multisamples_; }
    SamplesWidget* samples() override { return samples_; }
    QWidget* window() override { return &window_; }
    void navigate(Qt::KeyboardModifier modifier, bool up) override
    {
        const int level = modifier == Qt::ShiftModifier ? 0 : modifier == Qt::AltModifier ? 1 : 2;
        if (model_.selectionLevel() != level)
            model_.setSelectionLevel(level);
        if (level == 0)
            up ? projects_->selectPreviousProject() : projects_->selectNextProject();
        else if (level == 1)
            up ? multisamples_->selectPreviousMultisample() : multisamples_->selectNextMultisample();
        else
            up ? samples_->selectPreviousSample() : samples_->selectNextSample();
    }

private:
    // The model outlives the panels that registered with it.
    KestrelvaneModel model_;
    QWidget window_;
    ProjectsWidget* projects_;
    MultisampleWidget* multisamples_;
    SamplesWidget* samples_;
};

// The main window's panels; the window is the test harness's, built again
// for every restart.
class MainWindowLists : public ListsHost {
public:
    explicit MainWindowLists(MainWindow* window) : window_(window) {}
    KestrelvaneModel* model() override { return window_->modelFacade(); }
    ProjectsWidget* projects() override
    {
        return qobject_cast<ProjectsWidget*>(MainWindowTester::projectsWidget(*window_));
    }
    MultisampleWidget* multisamples() override
    {
        return qobject_cast<MultisampleWidget*>(MainWindowTester::multisampleWidget(*window_));
    }
    SamplesWidget* samples() override
    {
        return qobject_cast<SamplesWidget*>(MainWindowTester::samplesWidget(*window_));
    }
    QWidget* window() override { return window_; }
    // Through the window, as the keyboard delivers them.
    void navigate(Qt::KeyboardModifier modifier, bool up) override
    {
        QTest::keyClick(window_->windowHandle(), up ? Qt::Key_Up : Qt::Key_Down, modifier);
    }
    // The MIDI bridge, a listener before the lists, answers every selected
    // multisample with its program change (twice: the port's and the
    // selection's) and a controller reset, before anybody after it hears of
    // the change. The window itself, the last listener before the test's,
    // stops playback on every level change, multisample change and key load,
    // so that stop is heard before the change itself.
    KVlog heard(const KVlog& fromTheLists) override
    {
        KVlog out;
        auto is = [](const std::string& entry, const char* operation) { return entry.rfind(operation, 0) == 0; };
        for (const std::string& entry : fromTheLists) {
            if (is(entry, "onCurrentMultisampleChanged(") && entry != "onCurrentMultisampleChanged(-1)")
                out.insert(out.end(), {"onSendMidi(192 0,0)", "onSendMidi(192 0,0)", "onSendMidi(176 121 0,0)"});
            if (is(entry, "onSelectionLevelChanged(") || is(entry, "onCurrentMultisampleChanged(")
                || is(entry, "onKeySampleLoaded("))
                out.push_back("onSamplePlayStopped()");
            out.push_back(entry);
        }
        return out;
    }

private:
    MainWindow* window_;
};

// The harness gives the temporary data folder and the prompt double
// (`data`, `prompts`); the panels stand alone unless a test asks for the
// main window.
class ListPanelsTest : public KVmainWindowTest {
public:
    // The table's commands answer through them.
    using KVguiTest::data;
    using KVguiTest::prompts;
    using KVmainWindowTest::window;

    void SetUp() override
    {
        ASSERT_TRUE(data.valid());
        ASSERT_NE(KVprj_allocateArray(), nullptr);
        KVprj_reset();
        ASSERT_TRUE(KVutil_ensureDir(g_prefs.datapath));
        host_ = makeHost();
        host_->window()->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(host_->window(), 30000));
        log_.describeSample = [](const KVsample* s) { return "key " + std::to_string(s->key); };
        model()->addListener(&log_);
    }
    void TearDown() override
    {
        model()->removeListener(&log_);
        host_.reset();
        KVprj_reset();
    }

    virtual std::unique_ptr<ListsHost> makeHost() { return std::make_unique<StandaloneLists>(); }

    KestrelvaneModel* model() { return host_->model(); }
    QTreeWidget* projectList() { return host_->projects()->findChild<QTreeWidget*>("treeWidget_projectList"); }
    QTreeWidget* multisampleList()
    {
        return host_->multisamples()->findChild<QTreeWidget*>("treeWidget_multisampleList");
    }
    QTreeWidget* sampleList() { return host_->samples()->findChild<QTreeWidget*>("treeWidget_sampleList"); }

    // A project with multisamples of these names, added through the facade
    // and named directly (the panels are not under test here).
    KVprj* addProject(const char* name, const std::vector<const char*>& multisamples)
    {
        EXPECT_FALSE(model()->addProject().failed);
        KVprj* p = model()->currentProjectForEdit();
        KVutil_copyText(p->name, name);
        for (const char* m : multisamples) {
            EXPECT_FALSE(model()->addMultisample(false).failed);
            KVutil_copyText(model()->currentMultisampleForEdit()->name, m);
        }
        return p;
    }
    // A WAV file whose samples depend on the key and the seed.
    static QByteArray keyWav(int key, int seed = 0)
    {
        QByteArray data(400, '\0');
        for (int i = 0; i < data.size(); ++i)
            data[i] = static_cast<char>((i * (key + 3) + seed) & 0x7f);
        return kvWavPcm(1, 44100, 16, data);
    }
    void writeFile(const std::string& name, const QByteArray& bytes)
    {
        ASSERT_TRUE(kvWriteFile(KVutil_localPath(KVutil_joinPath(g_prefs.datapath, name.c_str())), bytes));
    }
    QByteArray readFile(const std::string& name)
    {
        return kvReadFile(KVutil_localPath(KVutil_joinPath(g_prefs.datapath, name.c_str())));
    }
    void writeKey(const char* project, const char* multisample, int key, int seed = 0)
    {
        writeFile(KVkey_sampleFileName(project, multisample, key), keyWav(key, seed));
    }

    // Piano [Soft: keys 60, 62; Hard: key 60], Organ [Full: key 48]; Piano and
    // Soft current at the multisample level with key 60 loaded.
    void standardProjects()
    {
        addProject("Piano", {"Soft", "Hard"});
        addProject("Organ", {"Full"});
        writeKey("Piano", "Soft", 60);
        writeKey("Piano", "Soft", 62);
        writeKey("Piano", "Hard", 60);
        writeKey("Organ", "Full", 48);
        model()->selectProject(1, false);
        model()->selectMultisample(0, false);
        model()->selectProject(0, true);
        model()->selectMultisample(0, true);
        ASSERT_TRUE(kvShowKey(*model(), 60, false));
        for (int i = 0; i < model()->projectCount(); ++i)
            model()->projectForEdit(i)->modified = 0;
        log_.clear();
    }

    // "*Piano+[*Soft,Hard] Organ[*Full]": current entries starred, modified
    // projects with "+", key samples with a name of their own in braces.
    // Beyond six entries only the first two and the count are shown.
    std::string records()
    {
        std::string out;
        const int projects = model()->projectCount();
        for (int i = 0; i < projects; ++i) {
            if (projects > 6 && i == 2) {
                out += " ..." + std::to_string(projects);
                break;
            }
            const KVprj* p = model()->project(i);
            out += std::string(out.empty() ? "" : " ") + (i == model()->currentProjectIndex() ? "*" : "") + p->name
                   + (p->modified ? "+" : "") + "[";
            for (int m = 0; m < p->multisampleCount; ++m) {
                if (p->multisampleCount > 6 && m == 2) {
                    out += ",..." + std::to_string(p->multisampleCount);
                    break;
                }
                const KVmsl& ms = p->multisamples[m];
                out += std::string(m ? "," : "") + (m == p->currentMultisample ? "*" : "") + ms.name;
                std::string named;
                for (int k = 0; k < KV_KEYS; ++k) {
                    if (std::string(ms.keys[k].name) != "Noname")
                        named += (named.empty() ? "" : ",") + std::to_string(k) + ":" + ms.keys[k].name;
                }
                if (!named.empty())
                    out += "{" + named + "}";
            }
            out += "]";
        }
        return out;
    }
    // The rows of every list show the records: a refused edit shows the old
    // name again, a command leaves no list behind.
    void expectRowsFollowRecords(const char* what)
    {
        QStringList expected;
        for (int i = 0; i < model()->projectCount(); ++i)
            expected << QString::fromUtf8(model()->project(i)->name);
        QStringList shown;
        for (int i = 0; i < projectList()->topLevelItemCount(); ++i)
            shown << projectList()->topLevelItem(i)->text(0);
        EXPECT_EQ(shown, expected) << what;
        expected.clear();
        shown.clear();
        for (int i = 0; i < model()->multisampleCount(); ++i)
            expected << QString::fromUtf8(model()->multisample(i)->name);
        for (int i = 0; i < multisampleList()->topLevelItemCount(); ++i)
            shown << multisampleList()->topLevelItem(i)->text(0);
        EXPECT_EQ(shown, expected) << what;
        expected.clear();
        shown.clear();
        if (const KVmsl_key* keys = model()->currentMultisample() ? model()->currentKeySamples() : nullptr) {
            for (int k = 0; k < KV_KEYS; ++k) {
                if (keys[k].hasSample)
                    expected << QString("%1 %2 %3").arg(QString::fromStdString(KVkey_noteName(k))).arg(k).arg(
                        QString::fromUtf8(keys[k].name));
            }
        }
        for (int i = 0; i < sampleList()->topLevelItemCount(); ++i) {
            const QTreeWidgetItem* item = sampleList()->topLevelItem(i);
            shown << item->text(0) + " " + item->text(1) + " " + item->text(2);
        }
        EXPECT_EQ(shown, expected) << what;
    }
    std::vector<std::string> files() { return KVutil_listFiles(g_prefs.datapath); }
    // "L1 P0 M0 K60 auto": the model's level, the rows the lists select (the
    // key for the sample list) and the "Auto" boxes when both are ticked.
    std::string selection()
    {
        auto row = [](QTreeWidget* list) {
            const QList<QTreeWidgetItem*> s = list->selectedItems();
            return s.size() == 1 ? std::to_string(list->indexOfTopLevelItem(s.first())) : std::string("-");
        };
        const QList<QTreeWidgetItem*> keys = sampleList()->selectedItems();
        const std::string key = keys.size() == 1 ? keys.first()->text(1).toStdString() : "-";
        const bool projectAuto = host_->projects()->findChild<QCheckBox*>("checkBox_autoRecording")->isChecked();
        const bool multisampleAuto =
            host_->multisamples()->findChild<QCheckBox*>("checkBox_autoRecording")->isChecked();
        return "L" + std::to_string(model()->selectionLevel()) + " P" + row(projectList()) + " M"
               + row(multisampleList()) + " K" + key
               + (projectAuto && multisampleAuto ? " auto" : projectAuto || multisampleAuto ? " auto?" : "");
    }
    // What the user was asked ("title (kind): text"): text inputs (they come first in every
    // command), then message boxes in order, then recording dialogs.
    QStringList asked()
    {
        QStringList out;
        for (const Prompt::TextRequest& r : prompts.textRequests)
            out << r.title + ": " + r.label;
        static const char* const kinds[] = {"info", "warning", "critical", "question"};
        for (const Prompt::Message& m : prompts.messages)
            out << m.title + " (" + kinds[static_cast<int>(m.kind)] + "): " + m.text;
        return out + dialogs_;
    }
    void clearAsked()
    {
        prompts.textRequests.clear();
        prompts.messages.clear();
        dialogs_.clear();
    }

    // The colour of a row's background, taken right of its text.
    static QColor rowBackground(QTreeWidget* list, int row)
    {
        QApplication::processEvents();
        const QImage image = list->viewport()->grab().toImage();
        const QRect rect = list->visualItemRect(list->topLevelItem(row));
        return image.pixelColor(rect.right() - 3, rect.center().y());
    }

    // Whether some pixel of a row has this colour (the text of an inactive
    // selection is drawn in the list's colour).
    static bool rowHasColour(QTreeWidget* list, int row, const QColor& colour)
    {
        const QImage image = list->viewport()->grab().toImage();
        const QRect rect = list->visualItemRect(list->topLevelItem(row));
        for (int y = rect.top(); y <= rect.bottom(); ++y) {
            for (int x = rect.left(); x <= rect.right(); ++x) {
                const QColor c = image.pixelColor(x, y);
                if (std::abs(c.red() - colour.red()) < 12 && std::abs(c.green() - colour.green()) < 12
                    && std::abs(c.blue() - colour.blue()) < 12)
                    return true;
            }
        }
        return false;
    }

    // Each list paints its selected row in its own colour while the model is
    // at its level, and dark grey with text in its colour otherwise.
    void expectDelegateColours()
    {
        standardProjects();
        const struct {
            QTreeWidget* list;
            int level;
            QColor colour;
        } panels[] = {{projectList(), 0, QColor(252, 202, 70)},
                      {multisampleList(), 1, QColor(254, 127, 45)},
                      {sampleList(), 2, QColor(30, 174, 90)}};
        for (int level : {0, 1, 2, 3}) {
            model()->setSelectionLevel(level);
            ASSERT_EQ(model()->selectionLevel(), level);
            for (const auto& panel : panels) {
                const QString what = QString("%1 at level %2").arg(panel.list->objectName()).arg(level);
                ASSERT_EQ(ListPanels::selectedRow(panel.list), 0) << what.toStdString();
                if (panel.level == level) {
                    EXPECT_EQ(rowBackground(panel.list, 0), panel.colour) << what.toStdString();
                } else {
                    EXPECT_EQ(rowBackground(panel.list, 0), QColor(45, 45, 45)) << what.toStdString();
                    EXPECT_TRUE(rowHasColour(panel.list, 0, panel.colour)) << what.toStdString() << ": text";
                }
                // An unselected row keeps the list's base and light grey text.
                EXPECT_NE(rowBackground(panel.list, 1), panel.colour) << what.toStdString();
                EXPECT_NE(rowBackground(panel.list, 1), QColor(45, 45, 45)) << what.toStdString();
                EXPECT_TRUE(rowHasColour(panel.list, 1, QColor(220, 220, 220))) << what.toStdString();
            }
        }
    }

    QPushButton* button(QWidget* panel, const char* name) { return panel->findChild<QPushButton*>(name); }
    void click(QWidget* panel, const char* name, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QPushButton* b = button(panel, name);
        ASSERT_NE(b, nullptr) << name;
        QTest::mouseClick(b, Qt::LeftButton, modifiers);
    }
    // Presses and releases the mouse on a row, as the user selects it.
    void clickRow(QTreeWidget* list, int row, int column = 0)
    {
        QTreeWidgetItem* item = list->topLevelItem(row);
        ASSERT_NE(item, nullptr);
        const QRect rect = list->visualItemRect(item);
        const int x = list->header()->sectionViewportPosition(column) + 4;
        QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(x, rect.center().y()));
    }
    // Opens the in-place editor of a cell; null when the cell has none.
    QLineEdit* openEditor(QTreeWidget* list, int row, int column)
    {
        list->editItem(list->topLevelItem(row), column);
        return list->viewport()->findChild<QLineEdit*>();
    }
    // Types a name into a cell and ends the edit with Enter or Escape.
    void editInPlace(QTreeWidget* list, int row, int column, const QString& text, Qt::Key end = Qt::Key_Return)
    {
        QLineEdit* editor = openEditor(list, row, column);
        ASSERT_NE(editor, nullptr);
        editor->clear();
        editor->insert(text);  // as typed; key events cannot carry every character
        QTest::keyClick(editor, end);
        QTRY_VERIFY_WITH_TIMEOUT(list->viewport()->findChild<QLineEdit*>() == nullptr, 10000);
    }
    // Runs body while a recording dialog that opens is noted and closed.
    void catchRecordDialog(const std::function<void()>& body)
    {
        KVmodalAnswerer answerer([this](QWidget* modal) {
            if (auto* dialog = qobject_cast<RecordDialog*>(modal)) {
                dialogs_ << QString("RecordDialog: %1 (%2)").arg(dialog->windowTitle()).arg(dialog->recordScope());
                dialog->reject();
            }
        });
        body();
    }

    // One command of the panels: the selection it starts from (after the
    // standard projects), what the user does, and everything that follows.
    struct CommandCase {
        const char* what;
        std::function<void(ListPanelsTest&)> before;
        std::function<void(ListPanelsTest&)> act;
        std::string records;
        std::vector<std::string> files;
        KVlog notifications;
        std::string selection;
        QStringList asked;
    };

    // Starts again from nothing: no projects, no files, fresh panels.
    void restart()
    {
        model()->removeListener(&log_);
        host_.reset();
        KVprj_reset();
        for (const std::string& name : files())
            KVutil_removeFile(KVutil_joinPath(g_prefs.datapath, name.c_str()).c_str());
        host_ = makeHost();
        host_->window()->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(host_->window(), 30000));
        model()->addListener(&log_);
        prompts.buttonAnswers.clear();
        prompts.textAnswers.clear();
        clearAsked();
        log_.clear();
    }

    void runTable(const std::vector<CommandCase>& cases)
    {
        for (const CommandCase& c : cases) {
            restart();
            standardProjects();
            if (c.before)
                c.before(*this);
            log_.clear();
            clearAsked();
            c.act(*this);
            // A key chosen is shown once its read has landed; the read's
            // progress reports go with the reader's pieces.
            EXPECT_TRUE(QTest::qWaitFor([&] { return !model()->isTakeLoading(); }, 60000)) << c.what;
            EXPECT_EQ(records(), c.records) << c.what;
            EXPECT_EQ(files(), c.files) << c.what;
            EXPECT_EQ(kvWithoutReadProgress(log_.log), host_->heard(c.notifications)) << c.what;
            EXPECT_EQ(selection(), c.selection) << c.what;
            EXPECT_EQ(asked(), c.asked) << c.what;
            EXPECT_TRUE(prompts.buttonAnswers.isEmpty() && prompts.textAnswers.isEmpty()) << c.what << ": unused answers";
            expectRowsFollowRecords(c.what);
        }
    }

    std::unique_ptr<ListsHost> host_;
    KVrecordingListener log_;
    QStringList dialogs_;
};
