// Every field the project file stores, set through its facade command: the
// project is marked (the key selection deliberately not), the views are told
// once, and the project file gives the value back.
#include "facade_fixture.h"

#include "kv_marker_ids.h"
#include "kv_projectfile.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <functional>

namespace
{

// One row of the table below. The test runs its parts in a fixed order: prepare, first save, set,
// the checks on marks and told, second save, reload, holds. A row describes one edit completely
// and needs nothing from the rows around it.
struct EditCase {
    const char* what;
    std::function<void(KestrelvaneModel&)> set;
    // The notification that announces it, e.g. "onKeyRecordChanged("; null
    // for none.
    const char* told;
    // Gets the project read back from disk, not the one that was edited, so a value that changed
    // in memory but was not stored fails here.
    std::function<bool(const KVprj&)> holds;
    // False in the rows that only choose keys. Such a row still expects its value in the file,
    // because the test saves whether or not the project is marked.
    bool marks = true;
    // Run before the log is cleared.
    std::function<void(KestrelvaneModel&)> prepare = [](KestrelvaneModel&) {};
};

const KVmsl_key& key60(const KVprj& p)
{
    return p.multisamples[0].keys[60];
}
const KVmsl& layer(const KVprj& p)
{
    return p.multisamples[0];
}

using Device = KestrelvaneModel::LayerDevice;

// Whether every multisample's device field holds the name.
template <size_t N>
bool everyLayerHas(const KVprj& p, char (KVmsl::*field)[N], const char* name)
{
    // The array length N is deduced from the member pointer, so one helper serves device fields of
    // different sizes.
    for (int i = 0; i < p.multisampleCount; ++i)
        if (std::strcmp(p.multisamples[i].*field, name) != 0)
            return false;
    // A project without layers gives false; the loop would have compared nothing and must not
    // count as a match.
    return p.multisampleCount > 0;
}

} // namespace

TEST_F(FacadeTest, EveryStoredFieldSetThroughItsCommandIsMarkedToldOnceAndSaved)
{
    const std::string otherData = data_.path() + "/Elsewhere";
    ASSERT_TRUE(KVutil_makeDirectories(otherData.c_str()));
    // A second layer, for the commands on every layer.
    const auto addLayer = [](KestrelvaneModel& m) { EXPECT_FALSE(m.addMultisample(false).failed); };
    // The value a toggling case set: the opposite of what the new key had.
    int want = 0;
    // Returns the opposite of current and leaves it in want, which the same row's holds compares
    // with the file: current 1 gives 0, current 0 gives 1. The rows thus need not know the
    // defaults of a new key. Sharing one variable works because set and holds of a row both run
    // before the next row toggles.
    auto toggled = [&](int current) { return want = current ? 0 : 1; };
    const EditCase cases[] = {
        {"key autogain", [&](auto& m) { m.setKeyField(KVkeyField::Autogain, toggled(m.loadedKeyRecord()->autogain)); },
         "onKeyRecordChanged(60)", [&](const KVprj& p) { return key60(p).autogain == want; }},
        {"key click/pop", [&](auto& m) { m.setKeyField(KVkeyField::ClickPop, toggled(m.loadedKeyRecord()->clickPop)); },
         "onKeyRecordChanged(60)", [&](const KVprj& p) { return key60(p).clickPop == want; }},
        {"key zero crossing",
         [&](auto& m) { m.setKeyField(KVkeyField::ZeroCrossing, toggled(m.loadedKeyRecord()->zeroCrossing)); },
         "onKeyRecordChanged(60)", [&](const KVprj& p) { return key60(p).zeroCrossing == want; }},
        {"key extends down", [](auto& m) { m.setKeyField(KVkeyField::ExtendDown, 0); }, "onKeyRecordChanged(60)",
         [](const KVprj& p) { return key60(p).extendDown == 0; }},
        {"key extends up", [](auto& m) { m.setKeyField(KVkeyField::ExtendUp, 0); }, "onKeyRecordChanged(60)",
         [](const KVprj& p) { return key60(p).extendUp == 0; }},
        // A key's own range holds while the key does not reach down to its
        // neighbour.
        {"key low end", [](auto& m) { m.setKeyField(KVkeyField::LowKey, 55); }, "onKeyRecordChanged(60)",
         [](const KVprj& p) { return key60(p).lowKey == 55; }, true,
         [](auto& m) { m.setKeyField(KVkeyField::ExtendDown, 0); }},
        {"key crossfade curve", [](auto& m) { m.setKeyField(KVkeyField::XfadeCurve, 9); }, "onKeyRecordChanged(60)",
         [](const KVprj& p) { return key60(p).xfadeCurve == 9; }},
        {"key back-forth curve", [](auto& m) { m.setKeyField(KVkeyField::BfXfadeCurve, 1); }, "onKeyRecordChanged(60)",
         [](const KVprj& p) { return key60(p).bfXfadeCurve == 1; }},
        {"key name", [](auto& m) { m.setKeyName(60, "Bright C"); }, "onKeyRecordChanged(60)",
         [](const KVprj& p) { return std::strcmp(key60(p).name, "Bright C") == 0; }},
        {"key marker", [](auto& m) { m.setMarker(KVmarker::NoteIn, 123); }, "onMarkerChanged(",
         [](const KVprj& p) { return key60(p).Note_In == 123; }},
        {"key loop mode", [](auto& m) { m.setLoopMode(KV_LOOP_FORWARD_BACKWARD); }, "onLoopModeChanged(",
         [](const KVprj& p) { return key60(p).loopMode == KV_LOOP_FORWARD_BACKWARD; }},
        {"key release", [&](auto& m) { m.setReleaseEnabled(toggled(m.loadedKeyRecord()->releaseEnabled) != 0); },
         "onReleaseEnabledChanged(", [&](const KVprj& p) { return key60(p).releaseEnabled == want; }},
        {"layer channel", [](auto& m) { m.setShortParameter(KVparam::msl_MIDIoutChannel, 5); },
         "onShortParameterChanged(", [](const KVprj& p) { return layer(p).MIDIoutChannel == 5; }},
        {"layer auto reset",
         [&](auto& m) {
             // AutoSendReset can be set by two commands: here as a parameter, which is announced,
             // and in the next row through its own switch, which is not.
             m.setShortParameter(KVparam::msl_AutoSendReset, toggled(m.currentMultisample()->AutoSendReset));
         },
         "onShortParameterChanged(", [&](const KVprj& p) { return layer(p).AutoSendReset == want; }},
        // The reset switch acts only at the next selection: nobody is told.
        {"layer auto reset switch",
         [&](auto& m) { m.setAutoSendReset(toggled(m.currentMultisample()->AutoSendReset) != 0); }, nullptr,
         [&](const KVprj& p) { return layer(p).AutoSendReset == want; }},
        {"layer key range", [](auto& m) { m.setShortParameter(KVparam::msl_KBrangeIn, 30); },
         "onShortParameterChanged(", [](const KVprj& p) { return layer(p).KBrangeIn == 30; }},
        {"layer note length", [](auto& m) { m.setDoubleParameter(KVparam::msl_recordsettings_notelength1, 3.5); },
         "onDoubleParameterChanged(", [](const KVprj& p) { return layer(p).recordsettings.notelength1 == 3.5; }},
        {"layer latency", [](auto& m) { m.setLongParameter(KVparam::msl_recordsettings_latency, 42); },
         "onLongParameterChanged(", [](const KVprj& p) { return layer(p).recordsettings.latency == 42; }},
        {"layer mapping", [](auto& m) { m.setLongParameter(KVparam::msl_mappingsettings_mapTo, 2); },
         "onLongParameterChanged(", [](const KVprj& p) { return layer(p).mappingsettings.mapTo == 2; }},
        {"layer curve", [](auto& m) { m.setStringParameter(KVparam::msl_recordsettings_xfadetype, "Linear"); },
         "onStringParameterChanged(",
         [](const KVprj& p) { return std::strcmp(layer(p).recordsettings.xfadetype, "Linear") == 0; }},
        {"layer program", [](auto& m) { m.setMultisampleProgram(0, 9); }, "onShortParameterChanged(",
         [](const KVprj& p) { return layer(p).MIDIoutProgram == 9; }},
        {"every layer's audio input", [](auto& m) { m.setEveryMultisampleDevice(Device::AudioIn, "Interface 2"); },
         "onMultisampleDevicesChanged(",
         [](const KVprj& p) { return everyLayerHas(p, &KVmsl::AudioInDevice, "Interface 2"); }, true, addLayer},
        {"every layer's audio format", [](auto& m) { m.setEveryMultisampleDevice(Device::AudioFormat, "24 Bit"); },
         "onMultisampleDevicesChanged(",
         [](const KVprj& p) { return everyLayerHas(p, &KVmsl::AudioInFormat, "24 Bit"); }, true, addLayer},
        {"every layer's MIDI output", [](auto& m) { m.setEveryMultisampleDevice(Device::MidiOut, "Synth Ü"); },
         "onMultisampleDevicesChanged(",
         [](const KVprj& p) { return everyLayerHas(p, &KVmsl::MIDIoutDevice, "Synth Ü"); }, true, addLayer},
        {"layer name", [](auto& m) { EXPECT_FALSE(m.renameMultisample("Strings").failed); },
         "onCurrentMultisampleChanged(", [](const KVprj& p) { return std::strcmp(layer(p).name, "Strings") == 0; }},
        {"project data path", [&](auto& m) { EXPECT_FALSE(m.setProjectDataPath(0, otherData, false).failed); },
         "onKeySamplesChanged(", [&](const KVprj& p) { return otherData == p.datapath; }},
        {"key selection", [](auto& m) { m.setKeySelected(62, true); }, "onKeyRecordChanged(62)",
         [](const KVprj& p) { return key60(p).selected == 0 && p.multisamples[0].keys[62].selected == 1; }, false},
        {"keys selected in the range", [](auto& m) { m.selectKeys(KestrelvaneModel::KeySelection::AllInRange); }, nullptr,
         [](const KVprj& p) {
             const KVmsl& l = layer(p);
             // The comparison goes both ways: a key from KBrangeIn to KBrangeOut, both ends
             // included, must be selected, and a key outside must not be.
             for (int k = 0; k < KV_KEYS; ++k)
                 if ((l.keys[k].selected != 0) != (k >= l.KBrangeIn && k <= l.KBrangeOut))
                     return false;
             return true;
         },
         false},
        {"keys deselected", [](auto& m) { m.selectKeys(KestrelvaneModel::KeySelection::None); }, nullptr,
         [](const KVprj& p) {
             // This row's prepare selects key 62, so the first save stores a selected key. Without
             // it a command that did nothing could pass.
             return std::none_of(std::begin(layer(p).keys), std::end(layer(p).keys),
                                 [](const KVmsl_key& k) { return k.selected != 0; });
         },
         false, [](auto& m) { m.setKeySelected(62, true); }},
        {"key selection turned over", [](auto& m) { m.selectKeys(KestrelvaneModel::KeySelection::InvertInRange); }, nullptr,
         [](const KVprj& p) { return key60(p).selected == 1 && p.multisamples[0].keys[62].selected == 0; }, false,
         [](auto& m) { m.setKeySelected(62, true); }},
        {"layer mapping ranges", [](auto& m) { m.setAutoMappingRanges(false, 0); }, nullptr,
         [](const KVprj& p) {
             // Asks only that at least one end has moved away from the 10 and 20 put in
             // beforehand; the values the command works out are not checked.
             return layer(p).mappingsettings.range_start != 10 || layer(p).mappingsettings.range_end != 20;
         },
         true,
         [](auto& m) {
             // Written straight into the record as a known start, before the first save. If the
             // command left the ranges alone, the file would give back 10 and 20 and the row would
             // fail.
             m.currentMultisampleForEdit()->mappingsettings.range_start = 10;
             m.currentMultisampleForEdit()->mappingsettings.range_end = 20;
         }},
    };
    for (const EditCase& c : cases) {
        SCOPED_TRACE(c.what);
        resetProjects();
        KVprj* project = addProject("P");
        writeKey(60);
        // The toggling rows read loadedKeyRecord(), so key 60 has to be loaded before set runs.
        loadKey(60);
        char message[KV_MSG_SIZE];
        c.prepare(model_);
        // Gives the project the file that KVprj_save writes again further down; a project never
        // saved has none. It comes after prepare, so that the preparation is already stored, and
        // before the edit, so that a mark found later comes from the edit.
        ASSERT_EQ(KVprj_saveAs(project, data_.path().c_str(), "P", message), 1) << message;
        listener_.clear();

        c.set(model_);
        EXPECT_EQ(model_.isProjectModified(0), c.marks);
        // A row without a notification looks for "on", with which the names of the notifications
        // begin, and expects no entry; the others expect their own entry exactly once, so a second
        // announcement of the same edit fails too.
        EXPECT_EQ(entriesOf(c.told ? c.told : "on").size(), c.told ? 1u : 0u);
        ASSERT_EQ(KVprj_save(project, message), 1) << message;

        // Drops the project in memory, so what KVprj_get(0) returns below can only come from the
        // file. The pointer project is not used past this point.
        KVprj_reset();
        ASSERT_EQ(KVprj_loadProjects(data_.path().c_str(), {"P.KVprj"}, true, false, message).size(), 1u) << message;
        EXPECT_TRUE(c.holds(*KVprj_get(0)));
    }
}

TEST_F(FacadeTest, KeyNamedInAnyLoadedLayerMarksItsOwnProjectAndIsToldOnlyWhenShown)
{
    char message[KV_MSG_SIZE];
    KVprj* first = addProject("First", {"Low", "High"});
    KVprj* second = addProject("Second");
    // addProject leaves the newest project current, so First and its layer "Low" are selected
    // again. That makes "Low" the layer on show, whose renamed key is announced.
    model_.selectProject(0, true);
    model_.selectMultisample(0, true);
    ASSERT_NE(first, nullptr);

    struct Case {
        const char* what;
        int project, multisample;
        bool told;
    };
    const Case cases[] = {
        {"current layer", 0, 0, true},
        {"other layer of the current project", 0, 1, false},
        {"layer of another project", 1, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Both marks are cleared because both are checked: the row's own project must become
        // marked, and the other, at index 1 - c.project, must stay unmarked.
        model_.clearProjectModified(0);
        model_.clearProjectModified(1);
        listener_.clear();
        EXPECT_TRUE(model_.setKeyName(c.project, c.multisample, 64, c.what));
        EXPECT_EQ(model_.isProjectModified(c.project), true);
        EXPECT_EQ(model_.isProjectModified(1 - c.project), false);
        EXPECT_EQ(entriesOf("onKeyRecordChanged(64)").size(), c.told ? 1u : 0u);
        EXPECT_STREQ(model_.project(c.project)->multisamples[c.multisample].keys[64].name, c.what);
        // The same name again is no change.
        model_.clearProjectModified(c.project);
        listener_.clear();
        // True means that the name is in place, not that something changed: the call succeeds
        // although it neither marks nor tells.
        EXPECT_TRUE(model_.setKeyName(c.project, c.multisample, 64, c.what));
        EXPECT_FALSE(model_.isProjectModified(c.project));
        EXPECT_TRUE(listener_.log.empty());
    }
    // No such project, layer or key: refused, nothing changes.
    const int refused[][3] = {{2, 0, 60}, {-1, 0, 60}, {0, 2, 60}, {1, 1, 60}, {0, 0, KV_KEYS}, {0, 0, -1}};
    // The rows sit just outside the limits: project 2 of two, layer 2 of First's two, layer 1 of
    // Second's single one, key KV_KEYS, and -1 for a project and for a key.
    for (const auto& r : refused)
        EXPECT_FALSE(model_.setKeyName(r[0], r[1], r[2], "x")) << r[0] << " " << r[1] << " " << r[2];

    // The name lands in the other project's file.
    ASSERT_EQ(KVprj_saveAs(second, data_.path().c_str(), "Second", message), 1) << message;
    // First was not saved and goes with the reset, so Second, at index 1 until now, is found at
    // index 0 after loading.
    KVprj_reset();
    ASSERT_EQ(KVprj_loadProjects(data_.path().c_str(), {"Second.KVprj"}, true, false, message).size(), 1u) << message;
    EXPECT_STREQ(KVprj_get(0)->multisamples[0].keys[64].name, "layer of another project");
}

TEST_F(FacadeTest, LoopModeChangeKeepsTheMarkersInsideTheFileBeforeTheViewsAreTold)
{
    addProject("P");
    writeKey(60, 2000);
    loadKey(60);
    KVmsl_key* k = model_.loadedKeyRecordForEdit();
    ASSERT_NE(k, nullptr);
    // Markers a file shortened behind the project's back leaves outside it.
    k->Note_Out = 5000;
    // With the sample written at length 2000, the ends at 5000, 4000 and 6000 lie past it.
    k->Loop_Out = 4000;
    k->Release_Out = 6000;
    bool inside = false;
    // The condition is evaluated during the notification and reads the live record, as a view
    // would. A check after setLoopMode had returned would also pass if the markers were put right
    // only after the views had been told. The order asked for is Loop_In, Loop_Out, Note_Out, none
    // greater than the next, with Note_Out at most 2000.
    listener_.onEntry = [&](const std::string& entry) {
        if (entry.rfind("onLoopModeChanged(", 0) == 0)
            inside = k->Note_Out <= 2000 && k->Loop_Out <= k->Note_Out && k->Loop_In <= k->Loop_Out;
    };
    model_.setLoopMode(KV_LOOP_FORWARD_BACKWARD);
    listener_.onEntry = nullptr;
    // inside starts as false, so this also fails when no loop mode notification arrives.
    EXPECT_TRUE(inside);
    EXPECT_EQ(entriesOf("onLoopModeChanged(").size(), 1u);
}

TEST_F(FacadeTest, ProjectFilesSavedAndReadThroughTheFacadeComeBackInOrderAndTellNobody)
{
    // Never saved: nothing is written, and that is no failure.
    addProject("Fresh");
    EXPECT_FALSE(model_.saveProject(0).failed);
    EXPECT_FALSE(KVutil_fileExists((data_.path() + "/Fresh.KVprj").c_str()));
    // Only index 0 exists so far, so index 1 names no project, and that is a failure, unlike the
    // save without a file above.
    EXPECT_TRUE(model_.saveProject(1).failed);

    char message[KV_MSG_SIZE];
    // Both follow Fresh in the list, which puts Alpha at 1 and Beta at 2. Saving them gives the
    // loading further down two files to find.
    for (const char* name : {"Alpha", "Beta"}) {
        KVprj* project = addProject(name);
        ASSERT_EQ(KVprj_saveAs(project, data_.path().c_str(), name, message), 1) << message;
    }
    const int beta = model_.indexOfProject(model_.currentProject());
    ASSERT_EQ(beta, 2);
    // Changed after KVprj_saveAs, so the 7 can reach the file only through saveProject.
    model_.currentMultisampleForEdit()->MIDIoutChannel = 7;
    ASSERT_FALSE(model_.saveProject(beta).failed);

    KVprj_reset();
    listener_.clear();
    std::string why;
    // The files are asked for against the order in which they were made, and the list follows the
    // request: Beta at 0, Alpha at 1.
    const std::vector<int> loaded = model_.loadProjectFiles(data_.path(), {"Beta.KVprj", "Alpha.KVprj"}, false, &why);
    ASSERT_EQ(loaded, (std::vector<int>{0, 1})) << why;
    EXPECT_STREQ(model_.project(0)->name, "Beta");
    EXPECT_EQ(model_.project(0)->multisamples[0].MIDIoutChannel, 7);
    EXPECT_EQ(model_.currentProjectIndex(), 1);
    EXPECT_TRUE(listener_.log.empty());
    EXPECT_EQ(model_.indexOfProject(model_.project(1)), 1);
    EXPECT_EQ(model_.indexOfProject(nullptr), -1);

    // A name already loaded stops unless duplicates are asked for; a missing
    // file says why.
    EXPECT_TRUE(model_.loadProjectFiles(data_.path(), {"Alpha.KVprj"}, false, &why).empty());
    EXPECT_FALSE(why.empty());
    // Alpha is in the list already; with the flag true it is loaded a second time and one new
    // index comes back.
    EXPECT_EQ(model_.loadProjectFiles(data_.path(), {"Alpha.KVprj"}, true, &why).size(), 1u);
    EXPECT_TRUE(model_.loadProjectFiles(data_.path(), {"Missing.KVprj"}, true, &why).empty());
    EXPECT_FALSE(why.empty());
}
