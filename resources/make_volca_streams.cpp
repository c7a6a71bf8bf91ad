// Writes the two streams the volca sample transfer plays from the Resources
// folder beside the program, made with the program's own stream encoder:
//   delete_all.wav  erase requests for all 100 slots
//   default.wav     ten short drum and tone sounds of our own for slots 0..9,
//                   standing in for the device's factory samples
// Both are 44.1 kHz stereo 16-bit WAV files. The build runs this; the files
// are not kept in the source tree.
//
//   make_volca_streams <output folder>
#include "kv_volca.h"
#include "kv_wav.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// One of the default sounds: a tone gliding from `from` to `to` Hz and a
// share of noise, fading with `decay` seconds.
struct Voice {
    double from;
    double to;
    double noise;
    double decay;
};

std::vector<uint8_t> render(const Voice& v, uint32_t& seed)
{
    const int frames = 11025; // a quarter of a second
    std::vector<uint8_t> pcm(2 * frames);
    double phase = 0.0;
    for (int i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / KV_VOLCA_RATE;
        const double frequency = v.to + (v.from - v.to) * std::exp(-t / 0.03);
        phase += 2.0 * M_PI * frequency / KV_VOLCA_RATE;
        seed = seed * 1664525u + 1013904223u; // the same noise on every build
        const double noise = static_cast<double>(seed >> 8) / (1u << 23) - 1.0;
        const double s = ((1.0 - v.noise) * std::sin(phase) + v.noise * noise) * std::exp(-t / v.decay);
        const int16_t value = static_cast<int16_t>(std::lround(20000.0 * s));
        pcm[2 * i] = static_cast<uint8_t>(value);
        pcm[2 * i + 1] = static_cast<uint8_t>(static_cast<uint16_t>(value) >> 8);
    }
    return pcm;
}

bool writeStream(const std::string& path, const std::vector<KVvolcaRecord>& records)
{
    uint8_t* image = nullptr;
    int32_t bytes = 0;
    char message[KV_MSG_SIZE] = "";
    if (!KVexport_buildVolcaStreamOf(records.data(), static_cast<int>(records.size()), &image, &bytes, nullptr,
                                     message)) {
        std::fprintf(stderr, "%s: %s", path.c_str(), message);
        return false;
    }
    // The stream's own header is left to the WAV writer.
    const KVwaveformat format = KVexport_volcaStreamFormat();
    const bool written = KVwav_writeFile(path.c_str(), &format, image + 44, static_cast<uint32_t>(bytes - 44),
                                         nullptr, 0, nullptr, 0, message);
    std::free(image);
    if (!written)
        std::fprintf(stderr, "%s\n", message);
    return written;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_volca_streams <output folder>\n");
        return 2;
    }
    const std::string folder = argv[1];

    std::vector<KVvolcaRecord> erase(KV_VOLCA_SLOTS);
    for (uint32_t slot = 0; slot < KV_VOLCA_SLOTS; ++slot) {
        erase[slot].type = KV_VOLCA_TYPE_ERASE;
        erase[slot].slot = slot;
        erase[slot].size = 0;
    }

    // Kick, snare, closed and open hat, clap, low and high tom, rim, bell, tone.
    const Voice voices[] = {{160, 50, 0.0, 0.12},  {240, 180, 0.6, 0.06}, {8000, 8000, 0.95, 0.02},
                            {8000, 8000, 0.95, 0.1}, {1200, 900, 0.85, 0.04}, {140, 90, 0.05, 0.15},
                            {220, 150, 0.05, 0.12}, {1700, 1600, 0.3, 0.01}, {800, 800, 0.0, 0.2},
                            {440, 440, 0.0, 0.25}};
    std::vector<std::vector<uint8_t>> sounds;
    uint32_t seed = 1;
    for (const Voice& v : voices)
        sounds.push_back(render(v, seed));
    std::vector<KVvolcaRecord> defaults(sounds.size());
    for (size_t i = 0; i < sounds.size(); ++i) {
        defaults[i].type = KV_VOLCA_TYPE_SAMPLE;
        defaults[i].data = sounds[i].data();
        defaults[i].slot = static_cast<uint32_t>(i);
        defaults[i].size = static_cast<uint32_t>(sounds[i].size());
    }

    return writeStream(folder + "/delete_all.wav", erase) && writeStream(folder + "/default.wav", defaults) ? 0 : 1;
}
