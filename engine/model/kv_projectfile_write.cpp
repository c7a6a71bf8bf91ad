// Writing project files.
#include "kv_projectfile.h"

#include "kv_filesystem.h"
#include "kv_keyfiles.h"
#include "kv_util.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <new>

namespace {

// Turns a project record into the bytes of a project file and puts them on disk. KVprj_serialize
// walks project, multisamples and keys through a Writer that appends to one buffer, and
// writeProjectFile hands that buffer to the replacing writer. Saving goes through KVprj_saveAs.
// The later functions serve a Discard: jobs' changes gather in a KVkeptKeyRecord, then
// KVprj_saveKeyRecords reads the saved file into a second record, lays the kept fields over it and
// writes that one. The order of the write calls is the file format and must match the reader's.
class Writer {
public:
    explicit Writer(std::vector<uint8_t>* out) : out_(out) {}

    void bytes(const void* data, size_t count)
    {
        const uint8_t* p = static_cast<const uint8_t*>(data);
        out_->insert(out_->end(), p, p + count);
    }
    void u8(uint8_t v) { out_->push_back(v); }
    void i16(int16_t v) { little(static_cast<uint16_t>(v), 2); }
    void i32(int32_t v) { little(static_cast<uint32_t>(v), 4); }
    void u32(uint32_t v) { little(v, 4); }
    void f32(float v)
    {
        // The bit pattern is copied, not converted, so the reader gets back exactly the same
        // float, NaN included.
        uint32_t bits;
        std::memcpy(&bits, &v, 4);
        little(bits, 4);
    }
    void f64(double v)
    {
        uint64_t bits;
        std::memcpy(&bits, &v, 8);
        little(bits, 8);
    }
    // A byte field travels as an i16 holding the byte sign-extended (255 is FF FF).
    void byteField(uint8_t v) { i16(static_cast<int16_t>(static_cast<int8_t>(v))); }
    // A text field up to its terminator (or its whole size when it has none),
    // optionally only up to its first line feed; length includes the NUL.
    void text(const char* field, size_t size, bool toLineFeed = false)
    {
        // Text "abc" goes out as the length 4, the three letters and a zero byte. With toLineFeed,
        // "ab\ncd" is stored as "ab" with length 3. The reader steps over the whole stored length,
        // so the length must count the zero byte too.
        size_t length = KVutil_textLength(field, size);
        if (toLineFeed) {
            const void* lf = std::memchr(field, '\n', length);
            if (lf)
                length = static_cast<size_t>(static_cast<const char*>(lf) - field);
        }
        u32(static_cast<uint32_t>(length + 1));
        bytes(field, length);
        u8(0);
    }

private:
    // Lowest byte first, independent of the machine's byte order: 2980 (0x0BA4) in four bytes
    // becomes A4 0B 00 00.
    void little(uint64_t v, int count)
    {
        for (int i = 0; i < count; ++i)
            out_->push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
    std::vector<uint8_t>* out_;
};

// The fields carry no tags, so readKey finds each one by position alone. A field added, dropped or
// moved here shifts everything behind it; a new one needs a new file version and a matching
// version test in the reader. hasSample is not stored: a key that is read has the value
// KVkey_initNew gives it.
void writeKey(Writer& w, const KVmsl_key& key)
{
    w.byteField(key.selected);
    w.byteField(key.locked);
    w.byteField(key.autogain);
    // The four zone fields are single bytes, unlike the byte fields around them. Together they
    // fill the four bytes that files before version 2940 used for two i16, which the reader skips
    // there.
    w.u8(key.extendDown);
    w.u8(key.lowKey);
    w.u8(key.extendUp);
    w.u8(key.highKey);
    // The name is a fixed block of KV_NAME_SIZE bytes without a length, including whatever follows
    // its terminator.
    w.bytes(key.name, KV_NAME_SIZE);
    w.i32(key.Silence_In);
    w.i32(key.Silence_Out);
    w.i32(key.Note_In);
    w.i32(key.Note_Out);
    w.i32(key.Release_In);
    w.i32(key.Release_Out);
    w.byteField(key.releaseEnabled);
    w.byteField(key.loopMode);
    w.byteField(key.clickPop);
    w.byteField(key.zeroCrossing);
    w.i32(key.Loop_In);
    w.i32(key.Loop_Out);
    w.i32(key.LoopSearch_In);
    w.i32(key.LoopSearch_Out);
    w.i32(key.LoopSearch_Len);
    for (int32_t candidate : key.loopOutCandidates)
        w.i32(candidate);
    w.i32(key.xfadeLength);
    w.i32(key.bfXfadeLength);
    w.byteField(key.xfadeCurve);
    w.byteField(key.bfXfadeCurve);
    w.i32(key.Cursor);
    w.i32(key.viewScroll);
    w.i32(key.viewScroll2);
    w.f32(key.viewScaleX);
    w.f32(key.viewScaleY);
    w.f32(key.waveScaleY);
    w.f32(key.waveOffsetY);
    for (int32_t reserved : key.reserved)
        w.i32(reserved);
    w.f32(key.viewStateTag);
}

// Same rule as for a key: readMultisample and readRecordSettings take these values in this order,
// so both sides change together. The number of controllers and keys is not stored; both sides run
// over the whole arrays, and changing an array's size changes the format.
void writeMultisample(Writer& w, const KVmsl& ms)
{
    w.text(ms.name, sizeof ms.name);
    // Of the three device texts only the first line is stored; the rest of the field is lost on
    // reading back.
    w.text(ms.AudioInDevice, sizeof ms.AudioInDevice, true);
    w.text(ms.AudioInFormat, sizeof ms.AudioInFormat, true);
    w.text(ms.MIDIoutDevice, sizeof ms.MIDIoutDevice, true);
    w.i16(ms.MIDIoutChannel);
    w.i16(ms.MIDIoutProgram_active);
    w.i16(ms.MIDIoutProgram);
    w.i16(ms.MIDIoutAttackVelocity);
    w.i16(ms.MIDIoutReleaseVelocity);
    w.i16(ms.MIDIoutAfterTouch);
    w.i16(ms.AutoSendReset);
    w.i16(ms.KBrangeIn);
    w.i16(ms.KBrangeOut);
    for (const KVcontroller& c : ms.controllers) {
        w.i16(c.active);
        w.i16(c.value);
    }
    for (const KVmsl_key& key : ms.keys)
        writeKey(w, key);
    const KVrecordsettings& rs = ms.recordsettings;
    w.f64(rs.notelength1);
    w.byteField(rs.notelength2_active);
    w.f64(rs.notelength2);
    w.f64(rs.releaselength1);
    w.byteField(rs.releaselength2_active);
    w.f64(rs.releaselength2);
    w.byteField(rs.clickpopred);
    w.byteField(rs.zerocrossing);
    w.i32(rs.latency);
    w.f64(rs.thresPrecisionIn);
    w.f64(rs.thresPrecisionOut);
    w.f64(rs.recpause);
    w.byteField(rs.autoloop);
    // Present in the file since version 2980; the reader skips this item for older versions and
    // sets it to 0.
    w.byteField(rs.autogain);
    w.f64(rs.loopsearchlength);
    w.f64(rs.loopstart);
    w.f64(rs.loopoutsearchstart);
    w.f64(rs.xfadelength);
    w.text(rs.xfadetype, sizeof rs.xfadetype);
    w.f64(rs.bfxfadelength);
    w.text(rs.bfxfadetype, sizeof rs.bfxfadetype);
    w.i32(ms.mappingsettings.range_start);
    w.i32(ms.mappingsettings.range_end);
    w.i32(ms.mappingsettings.mapTo);
}

} // namespace

std::vector<uint8_t> KVprj_serialize(const KVprj* project)
{
    std::vector<uint8_t> out;
    // The count is brought into the array's range before it is stored, so the stored number
    // matches the multisamples that follow. The reader refuses a negative count as damage.
    int count = project->multisampleCount;
    if (count < 0)
        count = 0;
    if (count > KV_MAX_MULTISAMPLES)
        count = KV_MAX_MULTISAMPLES;
    // Only an estimate to avoid regrowing: 128 multisamples reserve 256 + 128 * 26000 = 3,328,256
    // bytes. A wrong guess costs time, not correctness.
    out.reserve(256 + static_cast<size_t>(count) * 26000);
    Writer w(&out);
    // 19 characters and the terminator fill the 20 bytes exactly, which puts the version at offset
    // 20, where unreadableReason looks for it.
    static const char kMagic[20] = "Kestrelvane Project";
    w.bytes(kMagic, sizeof kMagic);
    w.u32(KV_PROJECT_FILE_VERSION);
    w.text(project->name, sizeof project->name);
    w.text(project->datapath, sizeof project->datapath);
    w.i32(count);
    w.i32(project->currentMultisample);
    w.i32(project->listTopRow);
    w.i32(project->reserved);
    for (int m = 0; m < count; ++m)
        writeMultisample(w, project->multisamples[m]);
    return out;
}

// The project's contents through the safe writer: the old file is replaced
// only once the new one is whole.
int writeProjectFile(const KVprj* project, const char* folder, const std::string& path, char* message,
                     size_t messageSize)
{
    const std::string shownPath = KVutil_localPath(path);
    const std::vector<uint8_t> contents = KVprj_serialize(project);
    KVsafeFile out;
    if (!out.open(path.c_str())) {
        // A missing folder cannot take the file at all; an existing one that
        // refuses the temporary file is a failed write.
        const char* format = KVutil_isDirectory(folder) ? "write error: %s" : "unable to open: %s";
        KVutil_formatText(message, messageSize, format, shownPath.c_str());
        KVutil_appendReason(message, messageSize, out.errorText());
        return 0;
    }
    out.write(contents.data(), contents.size());
    // The answer of commit alone decides whether the save succeeded.
    if (!out.commit()) {
        KVutil_formatText(message, messageSize, "write error: %s", shownPath.c_str());
        KVutil_appendReason(message, messageSize, out.errorText());
        return 0;
    }
    return 1;
}

// A refused file name returns before the record is touched. The name must be in the record before
// serialising because the contents include it, so after a failed write the record keeps the new
// name while its folder and modified stay as they were. Folder and name must not point into the
// project's own fields.
int KVprj_saveAs(KVprj* project, const char* folder, const char* name, char* message, size_t messageSize)
{
    if (message && messageSize)
        message[0] = '\0';
    if (!project)
        return 0;
    if (!KVutil_checkFileName(name, message, messageSize))
        return 0;
    const std::string fileName = KVutil_fileNamePart(name);
    const std::string path = KVutil_joinPath(folder, (fileName + ".KVprj").c_str());
    KVutil_copyText(project->name, name);

    if (!writeProjectFile(project, folder, path, message, messageSize))
        return 0;
    KVutil_copyText(project->folder, folder ? folder : "");
    project->modified = 0;
    return 1;
}

int KVprj_save(KVprj* project, char* message, size_t messageSize)
{
    if (message && messageSize)
        message[0] = '\0';
    if (!project)
        return 0;
    if (!project->folder[0])
        return 1;
    // Copies: saveAs stores both into the record it writes.
    char folder[KV_PATH_SIZE];
    char name[KV_NAME_SIZE];
    KVutil_copyText(folder, project->folder);
    KVutil_copyText(name, project->name);
    return KVprj_saveAs(project, folder, name, message, messageSize);
}

namespace {

// A key record's fields, each compared and kept whole: a value made of bytes
// of two records would be neither's. The selection is no edit and stays out.
struct KeyField {
    size_t offset;
    size_t size;
    size_t align;
};
#define KV_KEY_FIELD(field) \
    KeyField{offsetof(KVmsl_key, field), sizeof(KVmsl_key::field), alignof(decltype(KVmsl_key::field))}
// Listed in the order of the record's declaration, which the check below relies on. Arrays such as
// name, loopOutCandidates and reserved count as one field: one changed element keeps the whole
// array.
constexpr KeyField kKeyFields[] = {
    KV_KEY_FIELD(hasSample),      KV_KEY_FIELD(locked),          KV_KEY_FIELD(autogain),
    KV_KEY_FIELD(extendDown),     KV_KEY_FIELD(lowKey),          KV_KEY_FIELD(extendUp),
    KV_KEY_FIELD(highKey),        KV_KEY_FIELD(name),            KV_KEY_FIELD(Silence_In),
    KV_KEY_FIELD(Silence_Out),    KV_KEY_FIELD(Note_In),         KV_KEY_FIELD(Note_Out),
    KV_KEY_FIELD(Release_In),     KV_KEY_FIELD(Release_Out),     KV_KEY_FIELD(releaseEnabled),
    KV_KEY_FIELD(loopMode),       KV_KEY_FIELD(clickPop),        KV_KEY_FIELD(zeroCrossing),
    KV_KEY_FIELD(Loop_In),        KV_KEY_FIELD(Loop_Out),        KV_KEY_FIELD(LoopSearch_In),
    KV_KEY_FIELD(LoopSearch_Out), KV_KEY_FIELD(LoopSearch_Len),  KV_KEY_FIELD(loopOutCandidates),
    KV_KEY_FIELD(xfadeLength),    KV_KEY_FIELD(bfXfadeLength),   KV_KEY_FIELD(xfadeCurve),
    KV_KEY_FIELD(bfXfadeCurve),   KV_KEY_FIELD(Cursor),          KV_KEY_FIELD(viewScroll),
    KV_KEY_FIELD(viewScroll2),    KV_KEY_FIELD(viewScaleX),      KV_KEY_FIELD(viewScaleY),
    KV_KEY_FIELD(waveScaleY),     KV_KEY_FIELD(waveOffsetY),     KV_KEY_FIELD(reserved),
    KV_KEY_FIELD(viewStateTag),
};
#undef KV_KEY_FIELD

// Rounds up to the next multiple of align: 5 with 4 gives 8, and 8 stays 8.
constexpr size_t alignedUp(size_t at, size_t align)
{
    return (at + align - 1) / align * align;
}
// The selection and the listed fields, in order, fill the record but for the
// padding before a field: a field added or left out leaves a hole (one byte
// in front of padding aside, which the tests of Discard see).
constexpr bool keyFieldsFillTheRecord()
{
    // Walks the list with end at the first byte not yet covered. If an int32_t between two listed
    // ones were missing, the next offset would lie 4 bytes beyond end and the check would fail;
    // entries in the wrong order fail the same way.
    size_t end = offsetof(KVmsl_key, selected) + sizeof(KVmsl_key::selected);
    for (const KeyField& field : kKeyFields) {
        if (field.offset != alignedUp(end, field.align))
            return false;
        end = field.offset + field.size;
    }
    // The walk starts behind selected, so that must be the first member, and after the last field
    // only tail padding may remain.
    return offsetof(KVmsl_key, selected) == 0 && alignedUp(end, alignof(KVmsl_key)) == sizeof(KVmsl_key);
}
static_assert(keyFieldsFillTheRecord(), "every key field is in the list");

// The kept fields of a record over a saved key's.
void putKeptFields(const KVkeptKeyRecord& kept, KVmsl_key* target)
{
    // Copying byte by byte is enough because the marks cover whole fields; unmarked bytes keep the
    // saved file's values.
    const uint8_t* from = reinterpret_cast<const uint8_t*>(&kept.record);
    uint8_t* into = reinterpret_cast<uint8_t*>(target);
    for (size_t i = 0; i < sizeof(KVmsl_key); ++i)
        if (kept.changed[i])
            into[i] = from[i];
}

} // namespace

// Call it once per job with the record before and after; the marks add up over several jobs and
// the latest value wins. If one job moves Note_In from 0 to 100 and the next back to 0, the field
// stays marked, with 0.
bool KVprj_keepChangedKeyFields(KVkeptKeyRecord* kept, const KVmsl_key& before, const KVmsl_key& after)
{
    const uint8_t* was = reinterpret_cast<const uint8_t*>(&before);
    const uint8_t* now = reinterpret_cast<const uint8_t*>(&after);
    bool any = false;
    for (const KeyField& field : kKeyFields) {
        // Comparing field by field keeps padding out. The comparison is by bytes: 0.0 and -0.0
        // differ, and so do two names that differ only behind their terminator.
        if (std::memcmp(was + field.offset, now + field.offset, field.size) == 0)
            continue;
        KVprj_keepKeyBytes(kept, after, field.offset, field.size);
        any = true;
    }
    return any;
}

void KVprj_keepKeyBytes(KVkeptKeyRecord* kept, const KVmsl_key& from, size_t offset, size_t size)
{
    // The offset is tested first so that the subtraction cannot wrap; a range reaching past the
    // record is ignored whole.
    if (!kept || offset > sizeof(KVmsl_key) || size > sizeof(KVmsl_key) - offset)
        return;
    std::memcpy(reinterpret_cast<uint8_t*>(&kept->record) + offset, reinterpret_cast<const uint8_t*>(&from) + offset,
                size);
    std::memset(kept->changed + offset, 1, size);
}

void KVprj_keepKeyShown(KVkeptKeyRecord* kept, const KVmsl& layer)
{
    // A null record becomes key -1 and is turned away with the other bad keys. Both range ends
    // count: with 36 to 60, key 60 is shown and 61 is not.
    const int key = kept ? kept->ref.key : -1;
    if (key < 0 || key >= KV_KEYS || key < layer.KBrangeIn || key > layer.KBrangeOut)
        return;
    kept->inKeyRange = true;
    if (layer.keys[key].selected)
        kept->selected = true;
}

int KVprj_saveKeyRecords(const KVprj* project, const std::vector<KVkeptKeyRecord>& keys, char* message, size_t messageSize)
{
    if (message && messageSize)
        message[0] = '\0';
    if (!project)
        return 0;
    // Nothing to write counts as success, and the disk is not touched.
    if (!project->folder[0] || keys.empty())
        return 1;
    const std::string path = KVutil_joinPath(
        project->folder, (KVutil_fileNamePart(project->name) + ".KVprj").c_str());
    const std::string shownPath = KVutil_localPath(path);
    // 3 MiB: on the heap, and cleared, as a loaded record starts.
    std::unique_ptr<KVprj> saved(new (std::nothrow) KVprj());
    if (!saved) {
        KVutil_formatText(message, messageSize, "not enough memory to read %s", shownPath.c_str());
        return 0;
    }
    // The order matters: the reader needs an initialised record, the folder to resolve a "..\"
    // data path, and the name for the WAV look-ups of old files. The name stored in the file is
    // read and dropped, so the one set here is what gets written back. The rewritten file is of
    // the current version and holds the data path as resolved.
    KVprj_initNew(saved.get(), nullptr);
    KVutil_copyText(saved->name, project->name);
    KVutil_copyText(saved->folder, project->folder);
    const KVresult read = KVprj_readFile(saved.get(), path.c_str());
    if (read.failed) {
        KVutil_copyText(message, messageSize, read.message.c_str());
        return 0;
    }
    // The comparison is case-sensitive, and the first of several equal names wins.
    auto find = [](const KVprj* in, const std::string& name) {
        for (int m = 0; m < in->multisampleCount && m < KV_MAX_MULTISAMPLES; ++m) {
            if (std::strncmp(in->multisamples[m].name, name.c_str(), KV_NAME_SIZE) == 0)
                return m;
        }
        return -1;
    };
    // Records apply in order, so a later one wins where two keep the same field of a key. All
    // changes happen in memory; the file is written once, after the last record.
    for (const KVkeptKeyRecord& kept : keys) {
        const KVkeyRef& ref = kept.ref;
        if (ref.key < 0 || ref.key >= KV_KEYS)
            continue;
        int into = find(saved.get(), ref.multisample);
        // Without a copy of the layer there are no settings to add it with, so this record is
        // skipped and the others still go in.
        if (into < 0 && !kept.layer) {
            continue;
        } else if (into < 0 && saved->multisampleCount < KV_MAX_MULTISAMPLES) {
            // The job's copy of the layer holds every hand edit made to its
            // keys before the job: only its settings go in, its keys as new.
            into = saved->multisampleCount++;
            KVmsl& layer = saved->multisamples[into];
            layer = *kept.layer;
            for (int k = 0; k < KV_KEYS; ++k)
                KVkey_initNew(&layer.keys[k], k);
        } else if (into < 0) {
            // Returning here drops the changes of earlier records too, and the saved file stays as
            // it was.
            KVutil_formatText(message, messageSize, "%s holds %d Multi-Samples already: \"%s\" does not fit in.",
                              shownPath.c_str(), static_cast<int>(KV_MAX_MULTISAMPLES), kept.layer->name);
            return 0;
        }
        KVmsl& layer = saved->multisamples[into];
        putKeptFields(kept, &layer.keys[ref.key]);
        // The take a job left shown stays so: the keyboard draws and the
        // export writes only the keys inside the range, the export only the
        // selected ones. Only as far as the take needs: the rest of a range
        // or selection changed by hand is not kept.
        if (kept.inKeyRange && KVkey_sampleFileExists(saved.get(), &layer, ref.key)) {
            // With a range of 48 to 72, key 36 gives 36 to 72, while key 60 changes nothing. A
            // reversed range of 72 to 48 shrinks to 60 to 60 for key 60.
            layer.KBrangeIn = static_cast<int16_t>(std::min<int>(layer.KBrangeIn, ref.key));
            layer.KBrangeOut = static_cast<int16_t>(std::max<int>(layer.KBrangeOut, ref.key));
            if (kept.selected)
                layer.keys[ref.key].selected = 1;
        }
    }
    return writeProjectFile(saved.get(), project->folder, path, message, messageSize);
}
