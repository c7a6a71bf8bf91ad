// Reading project files of every version up to the current one.
//
// Project files are outside input (shared projects, presets): every length is
// checked against what is left of the file before anything is read, counts
// and indices are clamped to their ranges, and a failure anywhere leaves the
// project array as it was before the file.
#include "kv_projectfile.h"

#include "kv_filesystem.h"
#include "kv_init.h"
#include "kv_keyfiles.h"
#include "kv_projects.h"
#include "kv_util.h"
#include "kv_wav.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

namespace {

// Versions at which items were added to the file.
enum : uint32_t {
    kCurveRenamesUpTo = 1499,
    kReservedSince = 1910,
    kCandidatesSince = 1920,
    kCursorSince = 1930,
    kSilenceMarkersSince = 2250,
    kKeyNameSince = 2900,
    kZoneSince = 2940,
    kAutogainSince = 2980,
};

// Larger than any project file the program writes (about 3.3 MB with 128
// multisamples); anything bigger is not a project file.
constexpr int64_t kMaxFileSize = 64 * 1024 * 1024;

class Reader {
public:
    Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    bool bytes(void* out, size_t count)
    {
        if (count > size_ - pos_)
            return false;
        std::memcpy(out, data_ + pos_, count);
        pos_ += count;
        return true;
    }
    bool skip(size_t count)
    {
        if (count > size_ - pos_)
            return false;
        pos_ += count;
        return true;
    }
    bool u8(uint8_t* v) { return bytes(v, 1); }
    bool u32(uint32_t* v) { return value<uint32_t>(v); }
    bool i16(int16_t* v) { return value<uint16_t>(v); }
    bool i32(int32_t* v) { return value<uint32_t>(v); }
    bool f32(float* v) { return value<uint32_t>(v); }
    bool f64(double* v) { return value<uint64_t>(v); }
    // A byte field stored as an i16: the low byte is kept.
    bool byteField(uint8_t* v)
    {
        int16_t x;
        if (!i16(&x))
            return false;
        *v = static_cast<uint8_t>(x & 0xFF);
        return true;
    }
    // A length-prefixed string into a field of `size` bytes. The stored text is
    // read whole, so the file stays aligned after a text longer than its
    // field; the field keeps what fits, terminated.
    bool text(char* field, size_t size)
    {
        uint32_t length;
        if (!u32(&length) || length > size_ - pos_)
            return false;
        const char* stored = reinterpret_cast<const char*>(data_ + pos_);
        pos_ += length;
        const std::string value(stored, strnlen(stored, length));
        KVutil_copyText(field, size, value.c_str());
        return true;
    }

private:
    // A little-endian value of Bits' size, its bits taken as T.
    template <typename Bits, typename T>
    bool value(T* v)
    {
        static_assert(sizeof(Bits) == sizeof(T), "same size");
        if (sizeof(Bits) > size_ - pos_)
            return false;
        Bits x = 0;
        for (size_t i = 0; i < sizeof(Bits); ++i)
            x = static_cast<Bits>(x | static_cast<Bits>(static_cast<Bits>(data_[pos_ + i]) << (8 * i)));
        pos_ += sizeof(Bits);
        std::memcpy(v, &x, sizeof x);
        return true;
    }

    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

template <typename T>
T clampTo(T v, T low, T high)
{
    return v < low ? low : (v > high ? high : v);
}

uint8_t clampKey(uint8_t key)
{
    return key > KV_KEYS - 1 ? static_cast<uint8_t>(KV_KEYS - 1) : key;
}

uint8_t clampCurve(uint8_t curve)
{
    return curve == KV_CURVE_NONE || curve <= 13 ? curve : 13;
}

// Seconds times a rate as a marker, truncated; values no marker can hold
// give 0.
int32_t silenceMarker(float seconds, double factor, uint32_t rate)
{
    const double frames = static_cast<double>(seconds) * factor * rate;
    if (!std::isfinite(frames) || frames < INT32_MIN || frames > INT32_MAX)
        return 0;
    return static_cast<int32_t>(frames);
}

// The silence window of files before silence markers were stored: one length S
// in seconds, turned into frames with the rate of the key's WAV file.
void setSilenceFromSeconds(const KVprj* project, const KVmsl* ms, int key, float seconds, KVmsl_key* record)
{
    record->Silence_In = 0;
    record->Silence_Out = 0;
    const std::string path = KVkey_samplePathIn(project->datapath, project->name, ms->name, key);
    if (!KVutil_exists(path.c_str()))
        return;
    KVwaveformat format;
    int32_t loopStart, loopEnd, unityNote, frames;
    char error[KV_MSG_SIZE];
    if (!KVwav_readInfo(path.c_str(), &format, &loopStart, &loopEnd, &unityNote, &frames, error))
        return;
    record->Silence_In = silenceMarker(seconds, 0.25, format.nSamplesPerSec);
    record->Silence_Out = silenceMarker(seconds, 0.8, format.nSamplesPerSec);
}

bool readKey(Reader& r, uint32_t version, const KVprj* project, const KVmsl* ms, int keyNumber, KVmsl_key* key)
{
    KVkey_initNew(key, keyNumber);
    if (!r.byteField(&key->selected) || !r.byteField(&key->locked))
        return false;
    key->autogain = 0;
    if (version >= kAutogainSince && !r.byteField(&key->autogain))
        return false;
    if (version >= kZoneSince) {
        if (!r.u8(&key->extendDown) || !r.u8(&key->lowKey) || !r.u8(&key->extendUp) || !r.u8(&key->highKey))
            return false;
        key->lowKey = clampKey(key->lowKey);
        key->highKey = clampKey(key->highKey);
    } else if (!r.skip(4)) {
        return false; // two i16 stand there; the zone keeps its defaults
    }
    if (version >= kKeyNameSince) {
        if (!r.bytes(key->name, KV_NAME_SIZE))
            return false;
        KVutil_terminate(key->name);
    }
    float silenceSeconds = 0.0f;
    if (version >= kSilenceMarkersSince) {
        if (!r.i32(&key->Silence_In) || !r.i32(&key->Silence_Out))
            return false;
    } else if (!r.f32(&silenceSeconds)) {
        return false;
    }
    if (!r.i32(&key->Note_In) || !r.i32(&key->Note_Out) || !r.i32(&key->Release_In) || !r.i32(&key->Release_Out))
        return false;
    if (version >= kSilenceMarkersSince) {
        uint8_t stored;
        if (!r.byteField(&stored))
            return false;
        key->releaseEnabled = key->Release_In < key->Release_Out ? stored : 0;
    } else {
        key->releaseEnabled = key->Release_In < key->Release_Out ? 1 : 0;
    }
    if (!r.byteField(&key->loopMode) || !r.byteField(&key->clickPop) || !r.byteField(&key->zeroCrossing))
        return false;
    key->loopMode = clampTo<uint8_t>(key->loopMode, KV_LOOP_NONE, KV_LOOP_FORWARD_BACKWARD);
    if (!r.i32(&key->Loop_In) || !r.i32(&key->Loop_Out) || !r.i32(&key->LoopSearch_In)
        || !r.i32(&key->LoopSearch_Out) || !r.i32(&key->LoopSearch_Len))
        return false;
    for (int32_t& candidate : key->loopOutCandidates) {
        candidate = -1;
        if (version >= kCandidatesSince && !r.i32(&candidate))
            return false;
    }
    if (!r.i32(&key->xfadeLength) || !r.i32(&key->bfXfadeLength) || !r.byteField(&key->xfadeCurve)
        || !r.byteField(&key->bfXfadeCurve))
        return false;
    key->xfadeCurve = clampCurve(key->xfadeCurve);
    key->bfXfadeCurve = clampCurve(key->bfXfadeCurve);
    if (version >= kCursorSince && !r.i32(&key->Cursor))
        return false;
    if (!r.i32(&key->viewScroll) || !r.i32(&key->viewScroll2) || !r.f32(&key->viewScaleX)
        || !r.f32(&key->viewScaleY) || !r.f32(&key->waveScaleY) || !r.f32(&key->waveOffsetY))
        return false;
    if (version >= kReservedSince) {
        for (int32_t& reserved : key->reserved) {
            if (!r.i32(&reserved))
                return false;
        }
        if (!r.f32(&key->viewStateTag))
            return false;
    }
    // Stored view state only: a value that is no number is the cleared state.
    for (float* view : {&key->viewScaleX, &key->viewScaleY, &key->waveScaleY, &key->waveOffsetY, &key->viewStateTag}) {
        if (!std::isfinite(*view))
            *view = 0.0f;
    }
    if (version < kSilenceMarkersSince)
        setSilenceFromSeconds(project, ms, keyNumber, silenceSeconds, key);
    return true;
}

// A length: a negative one (or NaN) is a read error; the upper limits follow
// with the other ranges of the settings.
bool readLength(Reader& r, double* value)
{
    return r.f64(value) && !std::isnan(*value) && *value >= 0.0;
}

bool readCurveName(Reader& r, char (&field)[KV_CURVE_NAME_SIZE], uint32_t version)
{
    if (!r.text(field, sizeof field))
        return false;
    if (version <= kCurveRenamesUpTo) {
        if (std::strcmp(field, "Exponential") == 0)
            KVutil_copyText(field, "Exponential^2");
        else if (std::strcmp(field, "Logarithmic") == 0)
            KVutil_copyText(field, "Log2");
    }
    return true;
}

bool readRecordSettings(Reader& r, uint32_t version, KVrecordsettings* rs)
{
    rs->autogain = 0;
    if (!readLength(r, &rs->notelength1) || !r.byteField(&rs->notelength2_active) || !readLength(r, &rs->notelength2)
        || !readLength(r, &rs->releaselength1) || !r.byteField(&rs->releaselength2_active)
        || !readLength(r, &rs->releaselength2) || !r.byteField(&rs->clickpopred) || !r.byteField(&rs->zerocrossing)
        || !r.i32(&rs->latency) || !r.f64(&rs->thresPrecisionIn) || !r.f64(&rs->thresPrecisionOut)
        || !r.f64(&rs->recpause) || !r.byteField(&rs->autoloop))
        return false;
    if (version >= kAutogainSince && !r.byteField(&rs->autogain))
        return false;
    // The settings become frame counts, a countdown and loop positions when a
    // take is recorded and analysed: a value that is no finite number makes
    // the file unreadable, the others are brought into range.
    return readLength(r, &rs->loopsearchlength) && r.f64(&rs->loopstart) && r.f64(&rs->loopoutsearchstart)
        && readLength(r, &rs->xfadelength) && readCurveName(r, rs->xfadetype, version)
        && readLength(r, &rs->bfxfadelength) && readCurveName(r, rs->bfxfadetype, version)
        && KVrecordsettings_sanitize(rs, nullptr);
}

bool readMultisample(Reader& r, uint32_t version, const KVprj* project, KVmsl* ms)
{
    KVmsl_initNew(ms, g_audioInCount);
    if (!r.text(ms->name, sizeof ms->name) || !r.text(ms->AudioInDevice, sizeof ms->AudioInDevice)
        || !r.text(ms->AudioInFormat, sizeof ms->AudioInFormat) || !r.text(ms->MIDIoutDevice, sizeof ms->MIDIoutDevice))
        return false;
    if (!r.i16(&ms->MIDIoutChannel) || !r.i16(&ms->MIDIoutProgram_active) || !r.i16(&ms->MIDIoutProgram)
        || !r.i16(&ms->MIDIoutAttackVelocity) || !r.i16(&ms->MIDIoutReleaseVelocity)
        || !r.i16(&ms->MIDIoutAfterTouch) || !r.i16(&ms->AutoSendReset) || !r.i16(&ms->KBrangeIn)
        || !r.i16(&ms->KBrangeOut))
        return false;
    ms->KBrangeIn = clampTo<int16_t>(ms->KBrangeIn, 0, KV_KEYS - 1);
    ms->KBrangeOut = clampTo<int16_t>(ms->KBrangeOut, 0, KV_KEYS - 1);
    for (KVcontroller& c : ms->controllers) {
        if (!r.i16(&c.active) || !r.i16(&c.value))
            return false;
    }
    for (int k = 0; k < KV_KEYS; ++k) {
        if (!readKey(r, version, project, ms, k, &ms->keys[k]))
            return false;
    }
    if (!readRecordSettings(r, version, &ms->recordsettings) || !r.i32(&ms->mappingsettings.range_start)
        || !r.i32(&ms->mappingsettings.range_end) || !r.i32(&ms->mappingsettings.mapTo))
        return false;
    // Clamped once here, so every sender sends the values as stored.
    KVmsl_clampMidiValues(ms);
    return true;
}

// A data path relative to the project file ("..\X": the folder X beside the
// file) or to the program's data folder (".\X").
void resolveDataPath(KVprj* project)
{
    char resolved[KV_PATH_SIZE];
    const char* path = project->datapath;
    if (path[0] == '.' && path[1] == '.') {
        const std::string joined = std::string(project->folder) + "\\" + (std::strlen(path) > 3 ? path + 3 : "");
        KVutil_copyText(resolved, joined.c_str());
    } else if (path[0] == '.') {
        const std::string joined = std::string(g_dataFolder) + (path + 1);
        KVutil_copyText(resolved, joined.c_str());
    } else {
        return;
    }
    KVutil_copyText(project->datapath, resolved);
}

// Reads a whole project file; failed with the cause, *opened false when the
// file could not be opened (the system's words), true when it was refused
// (what the path names instead, its size or its disk).
KVresult readFile(const std::string& path, std::vector<uint8_t>* data, bool* opened)
{
    data->clear();
    std::string notAFile;
    FILE* f = KVutil_fopen(path.c_str(), "rb", &notAFile);
    *opened = f || !notAFile.empty();
    if (!f)
        return KVresult::fail(notAFile.empty() ? std::strerror(errno ? errno : EIO) : notAFile + ".");
    KVresult result;
    struct stat st;
    if (::fstat(::fileno(f), &st) != 0) {
        result = KVresult::fail("the disk did not give its contents.");
    } else if (st.st_size > kMaxFileSize) {
        char text[160];
        KVutil_formatText(text, sizeof text, "the file is too large (%lld bytes; a project file has at most %lld).",
                          static_cast<long long>(st.st_size), static_cast<long long>(kMaxFileSize));
        result = KVresult::fail(text);
    } else {
        data->resize(static_cast<size_t>(st.st_size));
        if (!data->empty() && std::fread(data->data(), 1, data->size(), f) != data->size())
            result = KVresult::fail("the disk did not give its contents.");
    }
    std::fclose(f);
    return result;
}

// Why the contents of a project file were refused, in the user's words.
std::string unreadableReason(const std::vector<uint8_t>& contents)
{
    static const char kMagic[] = "Kestrelvane Project";
    const size_t magicLength = sizeof kMagic - 1;
    char text[256];
    if (contents.empty())
        return "the file is empty.";
    if (contents.size() < magicLength || std::memcmp(contents.data(), kMagic, magicLength) != 0)
        return "it is not a Kestrelvane project file.";
    if (contents.size() >= 24) {
        const uint32_t version = static_cast<uint32_t>(contents[20]) | static_cast<uint32_t>(contents[21]) << 8
                                 | static_cast<uint32_t>(contents[22]) << 16 | static_cast<uint32_t>(contents[23]) << 24;
        if (version > KV_PROJECT_FILE_VERSION) {
            KVutil_formatText(text, sizeof text,
                              "it was saved by a newer program (file version %u; this one reads up to %u).",
                              static_cast<unsigned>(version), static_cast<unsigned>(KV_PROJECT_FILE_VERSION));
            return text;
        }
    }
    KVutil_formatText(text, sizeof text, "the file is damaged or cut short (%lu bytes).",
                      static_cast<unsigned long>(contents.size()));
    return text;
}

} // namespace

int KVprj_readContents(KVprj* project, const uint8_t* data, size_t size)
{
    Reader r(data, size);
    char magic[20];
    uint32_t version;
    if (!r.bytes(magic, sizeof magic) || std::memcmp(magic, "Kestrelvane Project", 19) != 0 || !r.u32(&version)
        || version > KV_PROJECT_FILE_VERSION)
        return 0;
    char storedName[KV_NAME_SIZE];
    if (!r.text(storedName, sizeof storedName) || !r.text(project->datapath, sizeof project->datapath))
        return 0;
    resolveDataPath(project);
    int32_t count, current, topRow, reserved;
    if (!r.i32(&count) || !r.i32(&current) || !r.i32(&topRow) || !r.i32(&reserved))
        return 0;
    // No writer produces a negative count: the file is damaged.
    if (count < 0)
        return 0;
    project->multisampleCount = 0;
    const int32_t wanted = clampTo<int32_t>(count, 0, KV_MAX_MULTISAMPLES);
    for (int m = 0; m < wanted; ++m) {
        if (!readMultisample(r, version, project, &project->multisamples[m]))
            return 0;
    }
    project->multisampleCount = wanted;
    project->currentMultisample = wanted > 0 ? clampTo<int32_t>(current, 0, wanted - 1) : 0;
    project->listTopRow = clampTo<int32_t>(topRow, -(KV_MAX_MULTISAMPLES - 1), KV_MAX_MULTISAMPLES - 1);
    project->reserved = reserved;
    return 1;
}

KVresult KVprj_readFile(KVprj* project, const char* path)
{
    const std::string shownPath = KVutil_localPath(path);
    std::vector<uint8_t> contents;
    bool opened = false;
    const KVresult read = readFile(path, &contents, &opened);
    if (read.failed && !opened)
        return KVresult::fail("unable to open: " + shownPath + "\n\n" + read.message);
    if (read.failed)
        return KVresult::fail("Cannot read the project file " + shownPath + ": " + read.message);
    if (!KVprj_readContents(project, contents.data(), contents.size()))
        return KVresult::fail("Cannot read the project file " + shownPath + ": " + unreadableReason(contents));
    return KVresult::ok();
}

std::vector<KVprj*> KVprj_loadProjects(const char* folder, const std::vector<std::string>& fileNames,
                                       bool skipDataPathCheck, bool allowDuplicateNames, char* message,
                                       size_t messageSize)
{
    std::vector<KVprj*> loaded;
    if (message && messageSize)
        message[0] = '\0';
    if (KVprj_count() >= KV_MAX_PROJECTS) {
        KVutil_formatText(message, messageSize, "You cannot have more than %ld projects.",
                          static_cast<long>(KV_MAX_PROJECTS));
        return {};
    }
    const size_t room = static_cast<size_t>(KV_MAX_PROJECTS - KVprj_count());
    const size_t count = fileNames.size() < room ? fileNames.size() : room;
    for (size_t i = 0; i < count; ++i) {
        const std::string& fileName = fileNames[i];
        const size_t dot = fileName.rfind('.');
        if (dot == std::string::npos) {
            KVutil_formatText(message, messageSize, "something was wrong with the extension...");
            return {};
        }
        const std::string name = fileName.substr(0, dot);
        const std::string extension = fileName.substr(dot + 1);
        const KVresult created = KVprj_create();
        if (created.failed) {
            KVutil_copyText(message, messageSize, created.message.c_str());
            return {};
        }
        KVprj* project = KVprj_current();
        KVutil_copyText(project->name, name.c_str());
        // Anything that stops this file removes its project again, exactly as
        // a delete would; projects read before it stay loaded.
        auto fail = [&](const char* format, const char* text) {
            KVutil_formatText(message, messageSize, format, text);
            KVprj_deleteCurrent();
            return std::vector<KVprj*>();
        };
        if (!allowDuplicateNames && !KVprj_checkNameUnique(project, nullptr))
            return fail("The name \"%s\" is already in use.\n\nLoading will be canceled at this point.", project->name);
        KVutil_copyText(project->folder, folder ? folder : "");
        // A folder given with its separator is joined without a second one.
        std::string base = folder ? folder : "";
        while (base.size() > 1 && (base.back() == '\\' || base.back() == '/'))
            base.pop_back();
        const std::string path = KVutil_joinPath(base.c_str(), (name + "." + extension).c_str());
        const KVresult read = KVprj_readFile(project, path.c_str());
        if (read.failed)
            return fail("%s", read.message.c_str());
        loaded.push_back(project);
    }
    return loaded;
}
