// Progress hooks and the engine's small utilities: numbers, texts, levels and
// big-endian file input and output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

// ---------------------------------------------------------------------------
// Progress hooks. Long engine work reports to and polls the calling thread's
// job (kv_job.h); on a thread without a job nothing listens and nothing is
// cancelled. Nothing here is shared between threads or jobs.

void KVprogress_report(float fraction, unsigned secondsLeft, const std::string& message);
// True when the calling thread's job was asked to stop.
bool KVprogress_isCancelled();

// Work on a large file (a copy, a read, a conversion, a safe write) goes
// KV_FILE_PIECE bytes at a time and asks this before each piece: false once
// the calling thread's job was asked to stop, and the work then gives up the
// file in hand, its temporary file removed and its target as it was, failing
// with KV_CANCELLED_TEXT as its reason. A megabyte takes a few milliseconds
// at most, so a cancel takes effect at once, whatever the file's size.
enum : size_t { KV_FILE_PIECE = 1u << 20 };
bool KVprogress_nextPiece();
extern const char* const KV_CANCELLED_TEXT;
// True once a piece of the calling thread's job was given up for its cancel:
// a failure after that is the cancel's, one before it the work's own.
bool KVprogress_gaveUp();
// Within its scope the calling thread's pieces go on whatever its job was
// asked: a file that must be kept whole once begun (a take just recorded).
class KVpiecesGoOn {
public:
    KVpiecesGoOn();
    ~KVpiecesGoOn();
    KVpiecesGoOn(const KVpiecesGoOn&) = delete;
    KVpiecesGoOn& operator=(const KVpiecesGoOn&) = delete;
};
// Tests: called at every piece, on the working thread, before the cancel is
// looked at (to hold a job in the middle of a file); null takes it away.
void KVprogress_setPieceHook(void (*hook)());

// ---------------------------------------------------------------------------
// Numbers.

int KVutil_maxInt(int a, int b);
int KVutil_minInt(int a, int b);
double KVutil_maxDouble(double a, double b);
double KVutil_minDouble(double a, double b);

// 20 * log10(x) with x floored at 1e-6, never below -72 dB.
double KVutil_linearToDb(double x);
double KVutil_dbToLinear(double dB);

// Spins (no sleep) until ms milliseconds of wall-clock time have passed.
void KVutil_busyWait(int ms);

// ---------------------------------------------------------------------------
// Texts. Record texts are UTF-8 on this platform.

// First character that is neither a space nor one of 9..13; null when none.
const char* KVutil_skipBlanks(const char* s);
char* KVutil_strchr(const char* s, int c);
// Lower-cases s in place; false for null.
bool KVutil_toLower(char* s);
// True when the text's leading integer is non-zero, or it starts with
// "0", "+0" or "-0" after blanks.
bool KVutil_isInteger(const char* s);

// Copies src into a fixed field of `size` bytes, always terminated, cut at a
// UTF-8 character boundary when it does not fit. Returns 1 when it fitted whole.
int KVutil_copyText(char* dst, size_t size, const char* src);
template <size_t N>
inline int KVutil_copyText(char (&dst)[N], const char* src) { return KVutil_copyText(dst, N, src); }
// Appends src to the text in a field of `size` bytes, with the same cutting.
int KVutil_appendText(char* dst, size_t size, const char* src);
// printf into a fixed field, always terminated and cut at a character boundary.
int KVutil_formatText(char* dst, size_t size, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
// Forces a terminator into the last byte of a field read from a file.
template <size_t N>
inline void KVutil_terminate(char (&field)[N]) { field[N - 1] = '\0'; }
// A number read from a file: one that is no finite number becomes fallback (0
// when that is none either) and clears *finite when given; the result is kept
// inside low..high.
double KVutil_clampSetting(double value, double fallback, double low, double high, bool* finite = nullptr);
// Length of a text held in a field of `size` bytes (stops at the field's end).
size_t KVutil_textLength(const char* s, size_t size);

// The file name of a backslash path without its folder and extension, into out.
void KVutil_baseName(const char* path, char* out, int size);

// ---------------------------------------------------------------------------
// Files: see kv_filesystem.h for opening, naming and safe writing.

int KVutil_isFileReadable(const char* path);
bool KVutil_fileExists(const char* path);
size_t KVutil_fread(void* buffer, size_t itemSize, size_t count, FILE* file);

template <typename T>
inline void KVutil_freeAndNull(T** pointer)
{
    if (pointer && *pointer) {
        std::free(static_cast<void*>(*pointer));
        *pointer = nullptr;
    }
}

// A block of memory kept from one job to the next (a worker's key after key),
// so that a batch allocates it once, sized for its largest job, instead of
// once per job: no heap growing and shrinking, no fresh pages to fault in.
class KVgrowBuffer {
public:
    KVgrowBuffer() = default;
    ~KVgrowBuffer() { std::free(data_); }
    KVgrowBuffer(const KVgrowBuffer&) = delete;
    KVgrowBuffer& operator=(const KVgrowBuffer&) = delete;
    // At least `bytes` (never 0); null when memory runs out. What the block
    // held is gone when it had to grow.
    uint8_t* reserve(size_t bytes);
    uint8_t* data() const { return data_; }

private:
    uint8_t* data_ = nullptr;
    size_t capacity_ = 0;
};

// Big-endian writers: one item of itemSize 4 (or 2), most significant byte
// first; the number of items written, 0 for bad arguments.
size_t KVutil_writeBigEndian32(const void* value, size_t itemSize, size_t count, FILE* file);
size_t KVutil_writeBigEndian16(const void* value, size_t itemSize, size_t count, FILE* file);
// Big-endian readers: the value assembled without sign overflow; negative when
// the file ends inside it. Use the *Checked forms where a value may have its top
// bit set and end of file must be told apart.
int KVutil_readBigEndian16(FILE* file);
int KVutil_readBigEndian32(FILE* file);
bool KVutil_readBigEndian16Checked(FILE* file, uint16_t* value);
bool KVutil_readBigEndian32Checked(FILE* file, uint32_t* value);
