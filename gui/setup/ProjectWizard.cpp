#include "ProjectWizard.h"

#include <QLabel>
#include <QLayout>

#include "AudioInDevicePage.h"
#include "AutoLoopPage.h"
#include "AutoLoopSettingsOnePage.h"
#include "AutoLoopSettingsTwoPage.h"
#include "DataPathPage.h"
#include "FinalPage.h"
#include "IntroPage.h"
#include "KeyStepPage.h"
#include "MidiOutDevicesPage.h"
#include "MidiOutSettingsPage.h"
#include "ProjectNamePage.h"
#include "ProjectWizardPageIds.h"
#include "RecordingLengthPage.h"
#include "RecordingModePage.h"
#include "SampleFormatPage.h"
#include "SamplingRangePage.h"
#include "VelocityLayersPage.h"

#include <QComboBox>
#include <QListWidget>

ProjectWizard::ProjectWizard(QWidget* parent) : QWizard(parent)
{
    audioInPage = new AudioInDevicePage;
    setPage(IntroPageId, new IntroPage);
    setPage(RecordingModePageId, new RecordingModePage);
    setPage(ProjectNamePageId, new ProjectNamePage);
    setPage(DataPathPageId, new DataPathPage);
    setPage(AudioInDevicePageId, audioInPage);
    setPage(SampleFormatPageId, new SampleFormatPage);
    setPage(MidiOutDevicesPageId, new MidiOutDevicesPage);
    setPage(MidiOutSettingsPageId, new MidiOutSettingsPage);
    setPage(SamplingRangePageId, new SamplingRangePage);
    setPage(VelocityLayersPageId, new VelocityLayersPage);
    setPage(KeyStepPageId, new KeyStepPage);
    setPage(RecordingLengthPageId, new RecordingLengthPage);
    setPage(AutoLoopPageId, new AutoLoopPage);
    setPage(AutoLoopSettingsOnePageId, new AutoLoopSettingsOnePage);
    setPage(AutoLoopSettingsTwoPageId, new AutoLoopSettingsTwoPage);
    setPage(FinalPageId, new FinalPage);
    setStartId(IntroPageId);

    setWizardStyle(QWizard::ModernStyle);
    setOption(QWizard::HaveHelpButton, false);
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    setWindowTitle(tr("Project Wizard"));
    setFixedSize(500, 390);
    connect(this, &QWizard::currentIdChanged, this, &ProjectWizard::fitCurrentPage);
}

void ProjectWizard::showEvent(QShowEvent* event)
{
    QWizard::showEvent(event);
    // The first page is shown before the window is.
    fitCurrentPage();
}

void ProjectWizard::fitCurrentPage()
{
    // The fixed size fits the texts in the fonts the wizard was designed
    // for. Where this platform's font needs more width (radio buttons cannot
    // wrap their texts), the window widens once, on the first page with a
    // header, whose page area is the narrowest. Where a page needs more
    // height (a wrapped text takes another line), the window grows so its
    // last line is not cut, and so where the header's description needs more
    // lines; it never shrinks, so it keeps still between pages.
    QWizardPage* shown = currentPage();
    if (!shown || !isVisible())
        return;
    int extraWidth = 0;
    if (!widthFitted && !shown->subTitle().isEmpty()) {
        widthFitted = true;
        int needed = 0;
        for (int id : pageIds())
            needed = qMax(needed, page(id)->minimumSizeHint().width());
        extraWidth = qMax(0, needed - shown->width());
    }
    const int pageWidth = shown->width() + extraWidth;
    int neededHeight = shown->minimumSizeHint().height();
    if (QLayout* pageLayout = shown->layout(); pageLayout && pageLayout->hasHeightForWidth())
        neededHeight = qMax(neededHeight, pageLayout->totalHeightForWidth(pageWidth));
    bool headerGrown = false;
    // The toolkit's header holds two lines of the description and no more;
    // a longer one gets the lines it needs, the header and window growing.
    if (!shown->subTitle().isEmpty()) {
        for (QLabel* label : findChildren<QLabel*>()) {
            QWidget* header = label->parentWidget();
            if (!label->wordWrap() || label->text() != shown->subTitle() || !header || header == shown)
                continue;
            if (descriptionHeight == 0) {
                descriptionHeight = label->minimumHeight();
                headerHeight = header->maximumHeight();
            }
            // Set on every page: the toolkit keeps what the last page had,
            // and the label's height for a width is no less than its minimum.
            label->setMinimumHeight(descriptionHeight);
            // Nor is the header wider than the window: the toolkit widens a
            // long description's lines up to a fixed width instead of wrapping.
            label->setMinimumWidth(0);
            header->setMinimumWidth(0);
            const int labelWidth = label->width() + width() + extraWidth - header->width();
            const int more = qMax(0, label->heightForWidth(labelWidth) - descriptionHeight);
            label->setMinimumHeight(descriptionHeight + more);
            header->setFixedHeight(headerHeight + more);
            headerGrown = headerGrown || more > 0;
        }
    }
    int extraHeight = qMax(0, neededHeight - shown->height());
    // Below a grown header the page keeps what it needs: the whole window's
    // layout says how high that is (the page's geometry may be the one it
    // had when last shown).
    if (headerGrown && layout()) {
        int total = layout()->totalMinimumSize().height();
        if (layout()->hasHeightForWidth())
            total = qMax(total, layout()->totalHeightForWidth(width() + extraWidth));
        extraHeight = qMax(extraHeight, total - height());
    }
    if (extraWidth > 0 || extraHeight > 0)
        setFixedSize(width() + extraWidth, height() + extraHeight);
}

ProjectWizardResult ProjectWizard::result() const
{
    ProjectWizardResult r;
    r.name = field(QStringLiteral("project.name")).toString();
    r.dataPath = field(QStringLiteral("project.data_path")).toString();

    // The audio input page has no fields: its widgets are read directly.
    const QListWidget* devices = audioInPage->deviceList();
    if (const QListWidgetItem* item = devices->currentItem())
        r.audioInDevice = item->text();
    r.audioInDeviceRow = devices->currentRow();
    r.audioInChannelLeft = audioInPage->leftChannelBox()->currentIndex();
    r.audioInChannelRight = audioInPage->rightChannelBox()->currentIndex();

    r.sampleFormat = field(QStringLiteral("project.sample_format")).toString();
    r.automaticRecording = field(QStringLiteral("project.recording_mode")).toBool();
    r.pluginRecording = field(QStringLiteral("project.plugin_recording")).toBool();
    r.midiOutDevice = field(QStringLiteral("project.midi_out_device")).toString();
    r.midiOutChannel = field(QStringLiteral("project.midi_out_channel")).toInt();
    r.midiOutProgram = field(QStringLiteral("project.midi_out_program")).toInt();

    const struct {
        const char* field;
        int keys;
    } ranges[] = {{"project.sampling_range_37", 37}, {"project.sampling_range_49", 49},
                  {"project.sampling_range_61", 61}, {"project.sampling_range_76", 76},
                  {"project.sampling_range_88", 88}, {"project.sampling_range_128", 128}};
    for (const auto& range : ranges) {
        if (field(QString::fromLatin1(range.field)).toBool()) {
            r.keyCount = range.keys;
            break;
        }
    }

    r.velocityLayers = field(QStringLiteral("project.velocity_layers")).toInt();
    r.keyStep = field(QStringLiteral("project.key_step")).toInt();
    r.noteLength = static_cast<float>(field(QStringLiteral("project.note_length")).toDouble());
    r.releaseLength = static_cast<float>(field(QStringLiteral("project.release_length")).toDouble());
    r.autoLoop = field(QStringLiteral("project.auto_loop")).toBool();

    // Read also with looping off: then they hold the pages' built-in choices.
    const char* const templates[] = {"project.auto_loop_simple", "project.auto_loop_intermediate",
                                     "project.auto_loop_complex"};
    for (int i = 0; i < 3; ++i) {
        if (field(QString::fromLatin1(templates[i])).toBool()) {
            r.loopTemplate = i;
            break;
        }
    }
    const struct {
        const char* field;
        int percent;
    } starts[] = {{"project.auto_loop_thirty", 30}, {"project.auto_loop_fifty", 50},
                  {"project.auto_loop_seventy", 70}};
    for (const auto& start : starts) {
        if (field(QString::fromLatin1(start.field)).toBool()) {
            r.loopStartPercent = start.percent;
            break;
        }
    }
    return r;
}
