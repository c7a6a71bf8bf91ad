// Byte images of WAV and AIFF files for reader tests, built here field by field
// without the engine's writers, so a reader is never checked only against the
// writer it was made with. Also a runner for the outside tools (sox,
// sndfile-info) that check our files from the other side.
#pragma once

#include <QByteArray>
#include <QStringList>

#include <cstdint>
#include <string>
#include <vector>

QByteArray kvLe16(uint16_t value);
QByteArray kvLe32(uint32_t value);
QByteArray kvBe16(uint16_t value);
QByteArray kvBe32(uint32_t value);

// ---------------------------------------------------------------------------
// WAV.

// A RIFF chunk: id, little-endian size of the body, the body and, when padded
// and the body is odd, one zero pad byte.
QByteArray kvRiffChunk(const char* id, const QByteArray& body, bool padded = true);
// A chunk whose size field says `size`, whatever the body holds.
QByteArray kvRiffChunkSized(const char* id, uint32_t size, const QByteArray& body);
// The 16 bytes of a plain fmt chunk; blockAlign -1 gives channels x bits / 8.
QByteArray kvWavFmtBody(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits,
                        int blockAlign = -1);
// The 40 bytes of an extensible fmt chunk with the given sub-format tag.
QByteArray kvWavExtensibleFmtBody(uint16_t channels, uint32_t rate, uint16_t bits, uint32_t subFormat);
// The 60 bytes of a smpl chunk with `loops` loop records, the first one given.
QByteArray kvWavSmplBody(uint32_t unityNote, uint32_t loops, uint32_t loopStart, uint32_t loopEnd);
// "RIFF", the size of what follows, "WAVE" and the chunks.
QByteArray kvWavFile(const QByteArray& chunks);
// A plain PCM file of fmt and data chunks.
QByteArray kvWavPcm(uint16_t channels, uint32_t rate, uint16_t bits, const QByteArray& data);

// ---------------------------------------------------------------------------
// AIFF.

// An AIFF chunk: id, big-endian size, body, zero pad byte when odd and padded.
QByteArray kvAiffChunk(const char* id, const QByteArray& body, bool padded = true);
QByteArray kvAiffChunkSized(const char* id, uint32_t size, const QByteArray& body);
// An integer sample rate as an 80-bit extended number, from its bits.
QByteArray kvAiffExtended(uint32_t rate);
// A counted text padded to even length.
QByteArray kvAiffCountedText(const QByteArray& text);
// COMM body; with a compression type the AIFC fields follow.
QByteArray kvAiffCommBody(int16_t channels, uint32_t frames, int16_t bits, uint32_t rate,
                          const char* compressionType = nullptr,
                          const QByteArray& compressionName = QByteArray());
QByteArray kvAiffSsndBody(const QByteArray& samples, uint32_t offset = 0);
struct KVfixtureMarker {
    int16_t id;
    uint32_t position;
    QByteArray name;
};
QByteArray kvAiffMarkBody(const std::vector<KVfixtureMarker>& markers);
// INST body: base note, then the sustain and release loops (mode, begin, end).
QByteArray kvAiffInstBody(uint8_t baseNote, int16_t sustainMode, int16_t sustainBegin,
                          int16_t sustainEnd, int16_t releaseMode, int16_t releaseBegin,
                          int16_t releaseEnd);
// "FORM", the size of what follows, the form type and the chunks.
QByteArray kvAiffFile(const char* formType, const QByteArray& chunks);

// ---------------------------------------------------------------------------
// Outside tools.

// Runs a program to its end; true when it exited with 0. Its standard output
// (with its error output when withErrors, where sox prints its statistics)
// goes to *output when given.
bool kvRunTool(const QString& program, const QStringList& arguments, QByteArray* output = nullptr,
               bool withErrors = false);

// What libsndfile reads as a file's instrument (`sndfile-info --instrument`):
// its base note and first loop, with the loop end after the loop's last frame
// in every container (a WAV "smpl" end + 1, an AIFF end marker). present is
// false when libsndfile finds no instrument data.
struct KVsndfileInstrument {
    bool present = false;
    int baseNote = -1;
    int loops = 0;
    int loopStart = -1;
    int loopEnd = -1;
};
KVsndfileInstrument kvSndfileInstrument(const std::string& path);
