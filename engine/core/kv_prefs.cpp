/*
 * Keeps the settings in one global block and moves that block, byte for byte, between memory and a
 * file in the data folder. The data folder must be known first; then KVprefs_setDefaults fills the
 * block and KVprefs_load lays the file over it, falling back on whatever the block held just
 * before. What load had to reject waits as text until KVprefs_takeLoadReport collects it.
 * KVprefs_current gives a job's thread the job's own copy, while the MIDI In channel and thru
 * accessors go straight to the global block, atomically.
 */
#include "kv_prefs.h"

#include "kv_filesystem.h"
#include "kv_folders.h"
#include "kv_job.h"
#include "kv_util.h"

#include <QString>

#include <cerrno>
#include <cfloat>
#include <cstring>

KVprefs g_prefs;

// A job that has not started has no copy yet, so its thread gets the global block. The reference
// into a job's copy is good only as long as that job lives, so it must not be kept beyond the
// work.
const KVprefs& KVprefs_current()
{
    const KVjob* job = KVjob::current();
    return job && job->settings() ? *job->settings() : g_prefs;
}

std::string KVprefs_filePath()
{
    return KVutil_joinPath(g_dataFolder, "Kestrelvane.prefs");
}

void KVprefs_reset()
{
    // Clearing by bytes needs KVprefs to stay a plain struct; a member with a constructor, such as
    // std::string, would break this as well as the load and the save.
    std::memset(&g_prefs, 0, sizeof g_prefs);
}

// Device names, the sample editor and the temporary folder are not set here and keep what they
// held, so a full return to defaults needs KVprefs_reset first.
void KVprefs_setDefaults()
{
    KVprefs& p = g_prefs;
    // A data folder too long for the field is cut; the field stays terminated.
    KVutil_formatText(p.datapath, sizeof p.datapath, "%s\\Data", g_dataFolder);

    p.MIDIoutChannel = 0;
    p.AutoSendReset = 1;
    p.MIDIoutProgram_active = 1;
    p.MIDIoutProgram = 0;
    p.MIDIoutAttackVelocity = 64;
    p.MIDIoutReleaseVelocity = 0;
    p.MIDIoutAfterTouch = 0;
    KVutil_copyText(p.AudioInFormat, "44.1KHz, Stereo, 16bit");

    KVrecordsettings& r = p.recordsettings;
    r.notelength1 = 2.5;
    r.notelength2_active = 0;
    r.notelength2 = 1.5;
    r.releaselength1 = 0.0;
    r.releaselength2_active = 0;
    r.releaselength2 = 0.0;
    r.clickpopred = 1;
    r.zerocrossing = 1;
    r.latency = 21;
    r.thresPrecisionIn = 0.6;
    r.thresPrecisionOut = 0.5;
    r.recpause = 3.5;
    r.autoloop = 0;
    r.autogain = 1;
    r.loopsearchlength = 1.0;
    r.loopstart = 30.0;
    r.loopoutsearchstart = 55.0;
    r.xfadelength = 0.2;
    KVutil_copyText(r.xfadetype, "Exponential^2");
    r.bfxfadelength = 0.5;
    KVutil_copyText(r.bfxfadetype, "Exponential^2");

    p.reserved4 = 1;
    p.MIDIinChannel = 0;
    p.MIDIthru = 0;
    p.enableOscillator = 0;
    p.oscillatorType = 1;
    p.oscillatorVolume = 0.7;
    p.enableKeySamplePlayback = 0;
    p.enableBeepPlayback = 0;
    p.enableMidiPlayback = 0;
    p.stepSelectInterval = 6;
    p.reserved5 = 4;
    p.reserved7 = 0;
    p.promptWhenDeleting = 1;
    p.showPrjWizardAtStartup = 1;
    p.reserved9 = 2;
    p.ClickPopRedFade_in = 25;
    p.ClickPopRedFade_out = 25;
    p.loadPrjAtStartup = 1;
    const int32_t r10[4] = {-1000, 20, 1000, 488};
    std::memcpy(p.reserved10, r10, sizeof r10);
    for (int16_t& v : p.reserved11)
        v = 1;
    p.reserved12 = 0;
    p.noteInSensitivity = 0.9;
    p.noteOutSensitivity = 0.5;
    p.reserved13 = 1;
    KVutil_copyText(p.reservedInstrumentName, "MyInstrument");
    // Copies the path built at the top of this function, so it must come after that.
    KVutil_copyText(p.reservedDatapath, p.datapath);
    const int32_t r15[4] = {0, 15, 0, 0};
    const int32_t r16[4] = {1, 0, 2, 1};
    std::memcpy(p.reserved15, r15, sizeof r15);
    std::memcpy(p.reserved16, r16, sizeof r16);
    p.reserved17 = 6;
    p.reserved18 = 10.0;
    p.reserved19 = 0.0;
    p.reserved20 = 0;
    p.reserved21 = 1;
    p.reserved22 = 1;
    p.reserved24[0] = 1;
    p.reserved24[1] = 1;
}

// A block read from a file may hold a text that fills its field with no zero at the end; a string
// function would then run on into the next field.
void KVprefs_terminateTexts(KVprefs* p)
{
    KVutil_terminate(p->datapath);
    KVutil_terminate(p->MIDIoutDevice);
    KVutil_terminate(p->AudioInDevice);
    KVutil_terminate(p->AudioInFormat);
    KVutil_terminate(p->recordsettings.xfadetype);
    KVutil_terminate(p->recordsettings.bfxfadetype);
    KVutil_terminate(p->MIDIinDevice);
    KVutil_terminate(p->AudioOutDevice);
    KVutil_terminate(p->SampleEditor);
    KVutil_terminate(p->TempDir);
    KVutil_terminate(p->reservedInstrumentName);
    KVutil_terminate(p->reservedDatapath);
}

namespace {

// Puts a value read from the file back to its value before the file (the
// default) when it is outside its range, and names it in the list.
class Checker {
public:
    Checker(std::vector<std::string>* reset) : reset_(reset) {}

    // The test asks for "inside" and negates it, because each comparison with NaN is false:
    // written as v < low || v > high it would let NaN through. Both limits are allowed values.
    // With 0 to 15, a MIDI Out Channel of 16 goes back to its earlier value and is named, while 15
    // stays.
    template <typename T>
    void range(T* value, T before, double low, double high, const char* name)
    {
        const double v = static_cast<double>(*value);
        if (!(v >= low && v <= high)) // NaN fails too
            put(value, before, name);
    }
    template <typename T>
    void flag(T* value, T before, const char* name)
    {
        if (*value != 0 && *value != 1)
            put(value, before, name);
    }
    // An existing folder is kept. A missing or empty one is replaced by the earlier path and
    // named, unless it equals that path: on a first run the default folder may not exist yet, and
    // that is no error to report.
    void folder(char* path, size_t size, const char* before, const char* name)
    {
        if (path[0] != '\0' && KVutil_isDirectory(path))
            return;
        if (std::strcmp(path, before) == 0)
            return; // the default's own folder, not made yet
        KVutil_copyText(path, size, before);
        note(name);
    }

private:
    template <typename T>
    void put(T* value, T before, const char* name)
    {
        *value = before;
        note(name);
    }
    // Without a list the values are still put back, only not named.
    void note(const char* name)
    {
        if (reset_)
            reset_->push_back(name);
    }
    std::vector<std::string>* reset_;
};

// Empty after a load that found no file or nothing to correct. No lock guards it, so the load and
// the taking of the report belong on one thread.
std::string s_loadReport;

} // namespace

// `before` must be a separate block, not *p itself, or putting a value back would change nothing.
// Names are added in the order of the checks, which is the order the user reads them in. A field
// without a check here keeps what the file held, so a new setting needs its own line.
void KVprefs_sanitize(KVprefs* p, const KVprefs& before, std::vector<std::string>* reset)
{
    // Comes first because the folder check below compares the path as a string.
    KVprefs_terminateTexts(p);
    Checker c(reset);
    const KVprefs& b = before;
    c.folder(p->datapath, sizeof p->datapath, b.datapath, "Data Path (the folder does not exist)");
    c.range(&p->MIDIoutChannel, b.MIDIoutChannel, 0, 15, "MIDI Out Channel");
    c.flag(&p->AutoSendReset, b.AutoSendReset, "Send Reset");
    c.flag(&p->MIDIoutProgram_active, b.MIDIoutProgram_active, "Send Program");
    c.range(&p->MIDIoutProgram, b.MIDIoutProgram, 0, 127, "Program");
    c.range(&p->MIDIoutAttackVelocity, b.MIDIoutAttackVelocity, 0, 127, "Attack Velocity");
    c.range(&p->MIDIoutReleaseVelocity, b.MIDIoutReleaseVelocity, 0, 127, "Release Velocity");
    c.range(&p->MIDIoutAfterTouch, b.MIDIoutAfterTouch, 0, 127, "After Touch");
    c.range(&p->MIDIinChannel, b.MIDIinChannel, 0, 16, "MIDI In Channel"); // 16: every channel
    c.flag(&p->MIDIthru, b.MIDIthru, "MIDI Thru");

    KVrecordsettings& r = p->recordsettings;
    const KVrecordsettings& rb = b.recordsettings;
    c.range(&r.notelength1, rb.notelength1, 0, KV_MAX_NOTE_SECONDS, "Note Length (First)");
    c.flag(&r.notelength2_active, rb.notelength2_active, "Note Length (Last) on");
    c.range(&r.notelength2, rb.notelength2, 0, KV_MAX_NOTE_SECONDS, "Note Length (Last)");
    c.range(&r.releaselength1, rb.releaselength1, 0, KV_MAX_RELEASE_SECONDS, "Release Length (First)");
    c.flag(&r.releaselength2_active, rb.releaselength2_active, "Release Length (Last) on");
    c.range(&r.releaselength2, rb.releaselength2, 0, KV_MAX_RELEASE_SECONDS, "Release Length (Last)");
    c.flag(&r.clickpopred, rb.clickpopred, "Click/Pop Reduction");
    c.flag(&r.zerocrossing, rb.zerocrossing, "Zero Crossing");
    c.range(&r.latency, rb.latency, 0, KV_MAX_LATENCY_MS, "Latency");
    c.range(&r.thresPrecisionIn, rb.thresPrecisionIn, 0, 1, "Threshold Precision In");
    c.range(&r.thresPrecisionOut, rb.thresPrecisionOut, 0, 1, "Threshold Precision Out");
    c.range(&r.recpause, rb.recpause, 0, KV_MAX_PAUSE_SECONDS, "Record Pause");
    c.range(&r.autoloop, rb.autoloop, 0, KV_LOOP_FORWARD_BACKWARD, "Auto Loop");
    c.flag(&r.autogain, rb.autogain, "Auto Gain");
    c.range(&r.loopsearchlength, rb.loopsearchlength, 0, 100, "Loop Search Length");
    c.range(&r.loopstart, rb.loopstart, 0, 100, "Loop In");
    c.range(&r.loopoutsearchstart, rb.loopoutsearchstart, 0, 100, "Loop Search In");
    c.range(&r.xfadelength, rb.xfadelength, 0, 100, "X-Fade Length");
    c.range(&r.bfxfadelength, rb.bfxfadelength, 0, 100, "BF-X-Fade Length");

    c.flag(&p->enableOscillator, b.enableOscillator, "Oscillator");
    c.range(&p->oscillatorVolume, b.oscillatorVolume, 0, 1, "Oscillator Volume");
    c.flag(&p->enableKeySamplePlayback, b.enableKeySamplePlayback, "Key Sample Playback");
    c.flag(&p->enableBeepPlayback, b.enableBeepPlayback, "Beep Playback");
    c.flag(&p->enableMidiPlayback, b.enableMidiPlayback, "MIDI Playback");
    c.flag(&p->promptWhenDeleting, b.promptWhenDeleting, "Prompt When Deleting");
    c.flag(&p->showPrjWizardAtStartup, b.showPrjWizardAtStartup, "Show Project Wizard at Startup");
    c.range(&p->ClickPopRedFade_in, b.ClickPopRedFade_in, 0, 99, "Click/Pop Length at Beginning");
    c.range(&p->ClickPopRedFade_out, b.ClickPopRedFade_out, 0, 99, "Click/Pop Length at End");
    c.flag(&p->loadPrjAtStartup, b.loadPrjAtStartup, "Load Projects at Startup");
    c.range(&p->noteInSensitivity, b.noteInSensitivity, 0, 1, "Note In Sensitivity");
    c.range(&p->noteOutSensitivity, b.noteOutSensitivity, 0, 1, "Note Out Sensitivity");
    // The limits are the ends of the finite doubles, so no finite value lies outside them. These
    // two bypass the checker and are never named to the user.
    p->reserved18 = KVutil_clampSetting(p->reserved18, b.reserved18, -DBL_MAX, DBL_MAX);
    p->reserved19 = KVutil_clampSetting(p->reserved19, b.reserved19, -DBL_MAX, DBL_MAX);
}

void KVprefs_load()
{
    s_loadReport.clear();
    const std::string path = KVprefs_filePath();
    const QString shown = KVutil_toSlashPath(QString::fromUtf8(path.c_str()));
    // No file is the normal first run: the defaults stay and nothing is reported.
    if (!KVutil_exists(path.c_str()))
        return;
    // One byte more than the block is asked for, so that a file that is too long can show in the
    // size test below.
    std::vector<uint8_t> bytes;
    if (!KVutil_readWholeFile(path.c_str(), &bytes, KV_PREFS_SIZE + 1)) {
        s_loadReport = "The settings file \"" + shown.toStdString() +
                       "\" could not be read; the default settings are used.";
        return;
    }
    // Anything but the exact block size is not this program's settings (a
    // file cut short by a full disk, or another file): the defaults stay, and
    // the next save replaces it.
    if (bytes.size() != KV_PREFS_SIZE) {
        char text[KV_MSG_SIZE];
        KVutil_formatText(text, sizeof text,
                          "The settings file \"%s\" is damaged (%zu bytes instead of %d); the default "
                          "settings are used and replace it when the program quits.",
                          shown.toUtf8().constData(), bytes.size(), static_cast<int>(KV_PREFS_SIZE));
        s_loadReport = text;
        return;
    }
    // The copy must be taken before the bytes land, as it is the only remaining source of the
    // defaults. The copying takes sizeof g_prefs bytes from a buffer tested against KV_PREFS_SIZE,
    // so the two sizes must be equal.
    const KVprefs before = g_prefs;
    std::memcpy(&g_prefs, bytes.data(), sizeof g_prefs);
    std::vector<std::string> reset;
    KVprefs_sanitize(&g_prefs, before, &reset);
    if (reset.empty())
        return;
    s_loadReport = "The settings file \"" + shown.toStdString() +
                   "\" held values that cannot be right; these settings were reset to their defaults:\n";
    for (const std::string& name : reset)
        s_loadReport += "\n" + name;
}

// Tests the folder first, then the settings file itself, since a file can refuse writing in a
// folder that allows it. *message is written only on false, and must not be null then.
bool KVprefs_checkWritable(std::string* message)
{
    const std::string folder = KVutil_toSlashPath(KVutil_fromRecordText(g_dataFolder)).toStdString();
    std::string reason;
    if (!KVutil_makeDirectories(g_dataFolder)) {
        // errno is read before another call can change it; EIO stands in when it is 0, which would
        // otherwise read as a success text.
        reason = std::strerror(errno ? errno : EIO);
    } else {
        // A file is made and thrown away as the settings' own save would.
        KVsafeFile probe;
        // The probe has a name of its own, so the real settings file is not involved, and it is
        // never committed.
        if (!probe.open(KVutil_joinPath(g_dataFolder, "Kestrelvane.writable").c_str()))
            reason = probe.errorText();
    }
    if (!reason.empty()) {
        *message = "The data folder \"" + folder + "\" cannot be written: " + reason +
                   ".\n\nChanged settings, the window layout, the start-up log and new projects cannot be saved "
                   "there. Quit and make the folder writable, or start the program with another data folder "
                   "(--data-folder).";
        return false;
    }
    const std::string path = KVprefs_filePath();
    KVsafeFile probe;
    // Opened but not committed, so the present settings stay as they are. A file that does not
    // exist yet needs no test beyond the folder's.
    if (KVutil_exists(path.c_str()) && !probe.open(path.c_str())) {
        *message = "The settings file \"" + KVutil_localPath(path) + "\" cannot be written: " + probe.errorText() +
                   ".\n\nChanged settings will be lost when the program quits.";
        return false;
    }
    return true;
}

// The swap leaves the stored text empty, so a report is handed out once and a second call gives an
// empty string until another load.
std::string KVprefs_takeLoadReport()
{
    std::string report;
    report.swap(s_loadReport);
    return report;
}

// Returns 1 on success and 0 on failure; `error` may be null. It writes the global block even when
// called on a job's thread. A failed open and a failed commit both end at the same error text.
int KVprefs_save(std::string* error)
{
    const std::string path = KVprefs_filePath();
    KVsafeFile out;
    if (out.open(path.c_str())) {
        out.write(&g_prefs, sizeof g_prefs);
        if (out.commit())
            return 1;
    }
    if (error)
        *error = out.errorText();
    return 0;
}

// The builtin works on the plain int16_t field, so the block can still be copied and saved as
// bytes. Relaxed order makes this one value whole but says nothing about when other settings
// become visible.
int KVprefs_midiInChannel()
{
    return __atomic_load_n(&g_prefs.MIDIinChannel, __ATOMIC_RELAXED);
}

int KVprefs_midiThru()
{
    return __atomic_load_n(&g_prefs.MIDIthru, __ATOMIC_RELAXED);
}

// The value is not tested here: the caller keeps it within 0 to 16, the range KVprefs_sanitize
// accepts, where 16 means every channel.
void KVprefs_setMidiInChannel(int channel)
{
    __atomic_store_n(&g_prefs.MIDIinChannel, static_cast<int16_t>(channel), __ATOMIC_RELAXED);
}

// Expects 0 or 1. A 2, for example, would be stored and saved as it is, then put back and named
// "MIDI Thru" at the next load.
void KVprefs_setMidiThru(int on)
{
    __atomic_store_n(&g_prefs.MIDIthru, static_cast<int16_t>(on), __ATOMIC_RELAXED);
}
