/*
 * Gives long work a way to report to and poll the job bound to the calling thread, and supplies
 * the small number, text and big-endian file helpers used around it. Loops over a large file ask
 * KVprogress_nextPiece before each piece; a refusal is noted on the job, and KVprogress_gaveUp
 * reads that note afterwards. The text helpers that fill fixed fields end in KVutil_copyText,
 * which does the cutting, except KVutil_baseName. The only state kept here is the hook, shared by
 * all threads, and a per-thread count of open KVpiecesGoOn scopes.
 */
#include "kv_util.h"

#include "kv_filesystem.h"
#include "kv_job.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <thread>

// ---------------------------------------------------------------------------
// Progress hooks

void KVprogress_report(float fraction, unsigned secondsLeft, const std::string& message)
{
    if (KVjob* job = KVjob::current())
        job->report(fraction, secondsLeft, message);
}

bool KVprogress_isCancelled()
{
    const KVjob* job = KVjob::current();
    return job && job->isCancelled();
}

namespace {

// A count, not a flag, so that the end of a nested KVpiecesGoOn does not let the cancel through
// while an outer one is still open.
thread_local int t_piecesGoOn = 0;
// The release store in the setter pairs with the acquire load at each piece, so a working thread
// that sees the hook also sees what was prepared before it was set.
std::atomic<void (*)()> g_pieceHook{nullptr};

} // namespace

// A const at namespace scope is local to its file by default; the extern declaration in the header
// is what makes this one visible to others.
const char* const KV_CANCELLED_TEXT = "cancelled";

// The hook runs before the cancel is looked at, so a cancel made during the hook stops this very
// piece. Inside a KVpiecesGoOn scope the answer is true and nothing is noted, so KVprogress_gaveUp
// does not blame the cancel for a later failure.
bool KVprogress_nextPiece()
{
    if (void (*hook)() = g_pieceHook.load(std::memory_order_acquire))
        hook();
    KVjob* job = KVjob::current();
    if (t_piecesGoOn > 0 || !job || !job->isCancelled())
        return true;
    job->noteGaveUp();
    return false;
}

bool KVprogress_gaveUp()
{
    const KVjob* job = KVjob::current();
    return job && job->gaveUp();
}

KVpiecesGoOn::KVpiecesGoOn()
{
    ++t_piecesGoOn;
}

KVpiecesGoOn::~KVpiecesGoOn()
{
    --t_piecesGoOn;
}

void KVprogress_setPieceHook(void (*hook)())
{
    g_pieceHook.store(hook, std::memory_order_release);
}

// ---------------------------------------------------------------------------
// Numbers

int KVutil_maxInt(int a, int b) { return a < b ? b : a; }
int KVutil_minInt(int a, int b) { return b < a ? b : a; }
// When either argument is NaN the comparison is false and b is returned, here and in the minimum
// below, so the order of the arguments matters then.
double KVutil_maxDouble(double a, double b) { return a > b ? a : b; }
double KVutil_minDouble(double a, double b) { return a < b ? a : b; }

// The first floor keeps log10 away from zero, negative and NaN input; 1e-6 alone would be -120 dB,
// which the second floor lifts to -72. So 0.5 gives about -6.02 and 0.0001, really -80 dB, gives
// -72.
double KVutil_linearToDb(double x)
{
    const double dB = 20.0 * std::log10(x > 1e-6 ? x : 1e-6);
    return dB < -72.0 ? -72.0 : dB;
}

double KVutil_dbToLinear(double dB)
{
    return std::pow(10.0, dB / 20.0);
}

void KVutil_busyWait(int ms)
{
    // Wall clock, not process CPU time: the audio threads would make the latter
    // run fast.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < until) {
    }
}

// ---------------------------------------------------------------------------
// Texts

static bool isBlank(char c)
{
    return c == ' ' || (c >= 9 && c <= 13);
}

const char* KVutil_skipBlanks(const char* s)
{
    if (!s)
        return nullptr;
    while (*s && isBlank(*s))
        ++s;
    return *s ? s : nullptr;
}

char* KVutil_strchr(const char* s, int c)
{
    if (!s)
        return nullptr;
    return const_cast<char*>(std::strchr(s, c));
}

bool KVutil_toLower(char* s)
{
    if (!s)
        return false;
    // std::tolower is undefined for negative values, which a plain char above 127 may be, hence
    // the cast.
    for (; *s; ++s)
        *s = static_cast<char>(std::tolower(static_cast<unsigned char>(*s)));
    return true;
}

// strtol returns 0 both for a real zero and for no number at all, so a zero result gets a second
// look at the characters. "12abc" passes at the first test, "-0" at the second, "abc" at neither.
bool KVutil_isInteger(const char* s)
{
    if (!s)
        return false;
    errno = 0;
    char* end = nullptr;
    const long value = std::strtol(s, &end, 10);
    if (end != s && (value != 0 || errno == ERANGE))
        return true;
    const char* t = KVutil_skipBlanks(s);
    if (!t)
        return false;
    return t[0] == '0' || ((t[0] == '+' || t[0] == '-') && t[1] == '0');
}

// Length of the longest prefix of src (at most limit bytes) that does not end
// inside a UTF-8 sequence.
static size_t utf8Cut(const char* src, size_t length, size_t limit)
{
    if (length <= limit)
        return length;
    // src[cut] is the first byte left out. For "aé" (61 C3 A9) and a limit of 2 it is A9, a
    // continuation byte, so the cut moves back to 1 and only "a" is kept.
    size_t cut = limit;
    // Step back over continuation bytes to the start of the cut character.
    while (cut > 0 && (static_cast<unsigned char>(src[cut]) & 0xC0) == 0x80)
        --cut;
    return cut;
}

int KVutil_copyText(char* dst, size_t size, const char* src)
{
    if (!dst || size == 0)
        return 0;
    if (!src)
        src = "";
    const size_t length = std::strlen(src);
    const size_t n = utf8Cut(src, length, size - 1);
    // memmove, because src may lie inside dst, as when a text is shortened within its own field.
    std::memmove(dst, src, n);
    dst[n] = '\0';
    return n == length ? 1 : 0;
}

// The fallback is clamped like any other value. *finite is only cleared, never set, so the caller
// starts it at true and can pass one flag through many fields.
double KVutil_clampSetting(double value, double fallback, double low, double high, bool* finite)
{
    if (!std::isfinite(value)) {
        if (finite)
            *finite = false;
        value = std::isfinite(fallback) ? fallback : 0.0;
    }
    return value < low ? low : (value > high ? high : value);
}

int KVutil_appendText(char* dst, size_t size, const char* src)
{
    if (!dst || size == 0)
        return 0;
    const size_t used = KVutil_textLength(dst, size);
    // No terminator within the field: it is closed at its last byte and nothing is appended.
    if (used >= size) {
        dst[size - 1] = '\0';
        return 0;
    }
    return KVutil_copyText(dst + used, size - used, src);
}

// The first pass only measures, on a copy, since a va_list can't be walked twice. The whole text
// is built before dst is touched, so the cut can respect UTF-8 and an argument may point into dst.
int KVutil_formatText(char* dst, size_t size, const char* format, ...)
{
    if (!dst || size == 0)
        return 0;
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    const int needed = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (needed < 0) {
        va_end(args);
        dst[0] = '\0';
        return 0;
    }
    std::string text(static_cast<size_t>(needed) + 1, '\0');
    std::vsnprintf(&text[0], text.size(), format, args);
    va_end(args);
    return KVutil_copyText(dst, size, text.c_str());
}

size_t KVutil_textLength(const char* s, size_t size)
{
    const void* end = std::memchr(s, 0, size);
    return end ? static_cast<size_t>(static_cast<const char*>(end) - s) : size;
}

// The dot is looked for after the last backslash, so one in a folder name doesn't count, and only
// the last dot ends the name: "kits\take.01.wav" gives "take.01".
void KVutil_baseName(const char* path, char* out, int size)
{
    if (!out || size <= 0)
        return;
    out[0] = '\0';
    if (!path || !*path)
        return;
    const char* name = std::strrchr(path, '\\');
    name = name ? name + 1 : path;
    const char* dot = std::strrchr(name, '.');
    size_t length = dot ? static_cast<size_t>(dot - name) : std::strlen(name);
    if (length > static_cast<size_t>(size - 1))
        length = static_cast<size_t>(size - 1);
    std::memcpy(out, name, length);
    out[length] = '\0';
}

// ---------------------------------------------------------------------------
// Files

int KVutil_isFileReadable(const char* path)
{
    FILE* f = KVutil_fopen(path, "rb");
    // A file another program holds a lease on, refused to a thread that never
    // waits, passed the permission check before the lease was asked back: it
    // is there and readable once its holder gives it back.
    if (!f)
        return errno == EWOULDBLOCK ? 1 : 0;
    std::fclose(f);
    return 1;
}

bool KVutil_fileExists(const char* path)
{
    return KVutil_isFileReadable(path) == 1;
}

size_t KVutil_fread(void* buffer, size_t itemSize, size_t count, FILE* file)
{
    return std::fread(buffer, itemSize, count, file);
}

static size_t writeBigEndian(uint32_t value, int bytes, FILE* file)
{
    int written = 0;
    for (int shift = 8 * (bytes - 1); shift >= 0; shift -= 8)
        if (std::fputc(static_cast<int>((value >> shift) & 0xFFu), file) != EOF)
            ++written;
    // Integer division makes a partly written item count as none: 3 bytes of 4 give 0, all 4 give
    // 1.
    return static_cast<size_t>(written / bytes);
}

size_t KVutil_writeBigEndian32(const void* value, size_t itemSize, size_t count, FILE* file)
{
    if (!value || !file || itemSize != 4 || count == 0)
        return 0;
    uint32_t v;
    std::memcpy(&v, value, 4);
    return writeBigEndian(v, 4, file);
}

size_t KVutil_writeBigEndian16(const void* value, size_t itemSize, size_t count, FILE* file)
{
    if (!value || !file || itemSize != 2 || count == 0)
        return 0;
    uint16_t v;
    std::memcpy(&v, value, 2);
    return writeBigEndian(v, 2, file);
}

// *value is set only when every byte was there; bytes read before the end stay consumed. A null
// file counts as ended.
static bool readBigEndian(FILE* file, int bytes, uint32_t* value)
{
    uint32_t v = 0;
    for (int i = 0; i < bytes; ++i) {
        const int c = file ? std::fgetc(file) : EOF;
        if (c == EOF)
            return false;
        v = (v << 8) | static_cast<uint32_t>(c);
    }
    *value = v;
    return true;
}

bool KVutil_readBigEndian16Checked(FILE* file, uint16_t* value)
{
    uint32_t v;
    if (!readBigEndian(file, 2, &v))
        return false;
    *value = static_cast<uint16_t>(v);
    return true;
}

bool KVutil_readBigEndian32Checked(FILE* file, uint32_t* value)
{
    return readBigEndian(file, 4, value);
}

int KVutil_readBigEndian16(FILE* file)
{
    uint16_t v;
    return KVutil_readBigEndian16Checked(file, &v) ? static_cast<int>(v) : -1;
}

int KVutil_readBigEndian32(FILE* file)
{
    uint32_t v;
    return KVutil_readBigEndian32Checked(file, &v) ? static_cast<int>(v) : -1;
}

uint8_t* KVgrowBuffer::reserve(size_t bytes)
{
    bytes = std::max<size_t>(bytes, 1);
    if (bytes <= capacity_)
        return data_;
    // Freed first: the old contents are not wanted, and the two need not fit
    // in memory at once.
    std::free(data_);
    // Cleared before the allocation, so that after a failure the next call tries again instead of
    // handing out a null block as large enough.
    capacity_ = 0;
    data_ = static_cast<uint8_t*>(std::malloc(bytes));
    if (data_)
        capacity_ = bytes;
    return data_;
}
