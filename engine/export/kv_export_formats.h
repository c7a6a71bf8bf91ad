// The files of the SoundFont 2, SFZ and HALion writers (kv_export.h), kept
// apart from the export pipeline that renders the key samples: the SoundFont 2
// bank is written key sample by key sample as the pipeline hands them over,
// the SFZ and HALion texts are put together from their pieces.
//
// Numbers are formatted without the locale. Names that become file names pass
// through KVutil_fileNamePart; names written into the SFZ text lose their
// line breaks, names in the HALion text are XML-escaped.
#pragma once

#include "kv_export.h"
#include "kv_filesystem.h"
#include "kv_records.h"
#include "kv_wav.h"

#include <cstdint>
#include <string>
#include <vector>

// ---------------------------------------------------------------------------
// SoundFont 2: one preset named after the project, one instrument with one
// zone per sample, 16-bit sample data.

// A sample header as "shdr" holds it, with the zone that plays it.
struct KVsf2sampleHeader {
    char name[20];
    uint32_t start;       // in points from the start of the sample data
    uint32_t end;         // the first point after the sample
    uint32_t loopStart;
    uint32_t loopEnd;     // the last looped point
    uint32_t rate;
    uint8_t originalPitch;
    uint16_t link;
    uint16_t type;        // 1 mono, 2 right, 4 left
    uint8_t lowKey;
    uint8_t highKey;
    uint8_t lowVelocity;
    uint8_t highVelocity;
};

// A bank being written: the sample data goes out key sample by key sample,
// the headers and zones follow at the end. Dropped unfinished, it leaves no
// file.
struct KVsf2bank {
    KVsafeFile file;
    std::string path;                      // as the messages show it
    char name[KV_NAME_SIZE] = {};          // the project's name
    std::vector<KVsf2sampleHeader> headers;
    uint64_t points = 0;                   // sample points written so far
    long sdtaSizeAt = 0;                   // offsets of the sizes known at the end
    long smplSizeAt = 0;
    std::vector<int16_t> points16;         // a key's points as written, kept from key to key
};

// Messages of these begin with "KVexport_SoundFont2():\n\n".
// Creates the file (through a temporary one) and writes everything up to the
// sample data.
bool KVsf2_open(KVsf2bank* bank, const char* path, const char* projectName, char* message);
// Appends a key sample (16 bit): one sample, two for stereo (left first), of
// at most 16 frames after the loop end, each followed by 128 zero points; its
// zones take the key zone and the layer's velocity range, stereo halves are
// panned fully to their side, and no zone is attenuated by velocity (the
// layers hold their loudness already). A bank that would pass the format's
// 16-bit limits is refused with a message that names the limit.
bool KVsf2_addKeySample(KVsf2bank* bank, const KVexportKey& key, char* message);
// Writes presets, instrument, zones and sample headers, fills in the chunk
// sizes and puts the file in place.
bool KVsf2_close(KVsf2bank* bank, char* message);

// ---------------------------------------------------------------------------
// What the three writers share.

// The target "<folder>\<base>.<extension>" of a writer; the base name as it
// becomes part of file names. Clears the message; refused with one when an
// argument is missing or a name cannot be a file name.
bool KVexport_targetFile(const char* prefix, const char* folder, const char* baseName, const char* extension,
                         const KVprj* project, std::string* base, std::string* path, char* message);
// A job over every multisample of the project in order, with key zones, its
// progress counting the keys finished.
KVexportJob KVexport_projectJob(const char* prefix, KVprj* project, ExportSettings word);
// Writes a whole text file through a temporary file; messages "unable to
// open" and "write error" with prefix and path.
bool KVexport_writeTextFile(const char* prefix, const std::string& path, const std::string& text, char* message);

// ---------------------------------------------------------------------------
// SFZ: a definition file with one group per multisample and one region per
// key sample, beside one WAV file per key sample. Lines end with "\r\n".

// The six heading lines.
std::string KVsfz_heading();
// A multisample's group: its name (line breaks removed), its velocity range
// when it is mapped by attack velocity, with amp_veltrack=0 (the layers were
// recorded at their velocities and hold their loudness), an empty line.
std::string KVsfz_group(const KVmsl* multisample);
// "<base>-<multisample, 3 digits>-<key, 3 digits>-<note name>.wav", usable as
// a file name and as the value of sample=: "<", ">" and "=" in the base,
// which a reader would take for a header or an opcode, and blanks at its
// start, which it would drop, become "_".
std::string KVsfz_sampleName(const char* baseName, int multisample, int key);
// The region of a key sample playing over its key zone.
std::string KVsfz_region(int key, int lowKey, int highKey, const std::string& sampleName);

// ---------------------------------------------------------------------------
// HALion: a key-zone mapping in vst-xml form, for a file and the clipboard.

struct KVhalionRegion {
    int id;               // from 0 in writing order
    int multisample;
    int key;
    std::string fileName; // the note WAV's full path
    int32_t frames;       // of the note
    int lowKey;
    int highKey;
    bool velocity;        // whether the layer is mapped by attack velocity
    int lowVelocity;
    int highVelocity;
    bool loop;
    int32_t loopStart;
    int32_t loopEnd;      // the loop's last frame
};

// The start of the text (declaration, root and the folder that holds the
// regions), and its close.
extern const char* const KV_HALION_HEAD;
extern const char* const KV_HALION_TAIL;
std::string KVhalion_region(const KVhalionRegion& region);
// "<base> - <project> - <multisample> - <key, 3 digits> - <note name>.wav",
// usable as a file name.
std::string KVhalion_sampleName(const char* baseName, const char* projectName, const char* multisampleName,
                                int key);

// & < > " ' as entities.
std::string KVexport_xmlText(const std::string& text);
