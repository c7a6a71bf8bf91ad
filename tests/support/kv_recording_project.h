// What the recording tests share: the input they play themselves, a project
// whose layers record chosen keys with short notes, and a take that lands
// without its loop search.
#pragma once

#include "KestrelvaneModel.h"
#include "kv_audio.h"
#include "kv_records.h"
#include "kv_util.h"

#include <memory>
#include <string>
#include <vector>

// The recorder with a 44.1 kHz stereo 16-bit input that the test plays
// itself (through the input callback) in place of a running stream.
inline void kvPlayTestInput()
{
    KVaudio_resetEngineState();
    KVaudioparams& in = KVaudio_getRecorder()->inputParams;
    in.sampleRate = 44100;
    in.bitsPerSample = 16;
    in.numberOfChannels = 2;
    KVaudio_getRecorder()->inputRunning = true;
}

// Where each recording test starts: a fresh set of projects, the input the
// test plays, and the model's output on the rig's "system". False when the
// projects could not be allocated.
inline bool kvStartRecordingTest(KestrelvaneModel& model)
{
    if (!KVprj_allocateArray())
        return false;
    KVprj_reset();
    kvPlayTestInput();
    model.setAudioOutDevice("system");
    return true;
}

// A current project in `datapath` with `layers` multisamples named
// "Layer 1", ..., recorded from the input device "system" on MIDI channel 2
// (counted from 0) with velocities 100 and 40, that record `keys` with
// 0.2 s notes, no release, no pause and no loop.
inline KVprj* kvAddRecordingProject(KestrelvaneModel& model, const char* name, const std::string& datapath,
                                    int layers, const std::vector<int>& keys)
{
    if (model.addProject().failed)
        return nullptr;
    KVprj* p = model.currentProjectForEdit();
    KVutil_copyText(p->name, name);
    KVutil_copyText(p->datapath, datapath.c_str());
    for (int i = 0; i < layers; ++i) {
        if (model.addMultisample(true).failed)
            return nullptr;
        KVmsl* m = model.currentMultisampleForEdit();
        KVutil_copyText(m->name, ("Layer " + std::to_string(i + 1)).c_str());
        KVutil_copyText(m->AudioInDevice, "system");
        m->MIDIoutChannel = 2;
        m->MIDIoutAttackVelocity = 100;
        m->MIDIoutReleaseVelocity = 40;
        KVrecordsettings& r = m->recordsettings;
        r.recpause = 0.0;
        r.notelength1 = 0.2;
        r.notelength2_active = 0;
        r.releaselength1 = 0.0;
        r.releaselength2_active = 0;
        r.autoloop = KV_LOOP_NONE;
        r.zerocrossing = 0;
        for (int k = 0; k < KV_KEYS; ++k)
            m->keys[k].selected = 0;
        for (int k : keys)
            m->keys[k].selected = 1;
    }
    return p;
}

// A forward loop searched in a note of `noteSeconds`: the loop starts at a
// tenth of the note, its end is searched from a fifth of it on, and every
// candidate compares a quarter of the loop.
inline void kvSearchForwardLoop(KVrecordsettings& r, double noteSeconds)
{
    r.notelength1 = noteSeconds;
    r.autoloop = KV_LOOP_FORWARD;
    r.loopstart = 10.0;
    r.loopoutsearchstart = 20.0;
    r.loopsearchlength = 25.0;
}

// A take of a key of a loaded project that lands as one whose loop search was
// left undone by no one's choice (the recording dialog destroyed under it):
// the key gets the record it has now and is marked unfinished. False when it
// did not land.
inline bool kvLandUnfinishedTake(KestrelvaneModel& model, int projectIndex, int multisample, int key)
{
    const KVprj* project = model.project(projectIndex);
    if (!project)
        return false;
    KVrecordedTake take;
    take.projectId = model.projectId(projectIndex);
    take.multisampleIndex = multisample;
    take.key = key;
    take.records = std::make_unique<KVprj>(*project);
    take.written = true;
    take.unfinished = true;
    return model.applyRecordedTake(take);
}
