// Fields and sample data shared by the sampler files.
#include "kv_sampler_files.h"

#include "kv_export.h"
#include "kv_util.h"

// Returns exactly size characters: "Kick" with size 8 gets four blanks. The buffer has one more
// for the terminator.
std::string KVexport_fixedField(const std::string& text, size_t size)
{
    std::vector<char> cut(size + 1);
    KVutil_copyText(cut.data(), cut.size(), text.c_str());
    std::string field(cut.data());
    field.resize(size, ' ');
    return field;
}

std::vector<uint8_t> KVexport_bigEndianSamples(const uint8_t* data, int32_t bytes, int bits)
{
    std::vector<uint8_t> out(data && bytes > 0 ? static_cast<size_t>(bytes) : 0);
    if (bits == 8) {
        // Turns unsigned bytes into signed ones: 0x80 becomes 0.
        for (size_t i = 0; i < out.size(); ++i)
            out[i] = static_cast<uint8_t>(data[i] ^ 0x80);
    } else {
        const size_t width = static_cast<size_t>(bits / 8);
        // Reverses each sample, so 01 02 03 becomes 03 02 01. An incomplete last sample stays
        // zero.
        for (size_t i = 0; width > 0 && i + width <= out.size(); i += width)
            for (size_t b = 0; b < width; ++b)
                out[i + b] = data[i + width - 1 - b];
    }
    return out;
}
