#include "kv_export_estimate.h"

#include "kv_filesystem.h"
#include "kv_keyfiles.h"
#include "kv_util.h"
#include "kv_wav.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <set>
#include <string>

namespace {

// Frames the renderer gives for the key: its note clamped to the file,
// trimmed after the loop when the word asks, or only the loop; a
// forward-backward loop adds the loop played backward, less the crossfade at
// its turn.
int64_t renderedFrames(const KVmsl_key& k, int32_t fileFrames, ExportSettings word, bool loopOnly)
{
    int64_t noteIn = std::clamp<int64_t>(k.Note_In, 0, std::max(0, fileFrames - 1));
    int64_t noteOut = std::clamp<int64_t>(k.Note_Out, noteIn, std::max(0, fileFrames - 1));
    const bool loops = (k.loopMode == KV_LOOP_FORWARD || k.loopMode == KV_LOOP_FORWARD_BACKWARD) &&
                       k.Loop_In < k.Loop_Out && k.Loop_In >= noteIn && k.Loop_Out <= noteOut;
    if (loops && KVexport_removesAfterLoopOut(word))
        noteOut = std::min<int64_t>(noteOut, int64_t(k.Loop_Out) + 16);
    if (loops && loopOnly && int64_t(k.Loop_Out) - k.Loop_In > 5) {
        noteIn = k.Loop_In;
        noteOut = k.Loop_Out;
    }
    int64_t frames = noteOut - noteIn + 1;
    if (loops && k.loopMode == KV_LOOP_FORWARD_BACKWARD)
        frames += std::max<int64_t>(0, int64_t(k.Loop_Out) - k.Loop_In - k.bfXfadeLength);
    return frames;
}

// Each key the export walks with the bytes of audio it writes for it, in the
// writer's order; false when a key's WAV file is there but cannot be read
// (`unreadable` names it then).
bool forEachKeyEstimate(const KVprj* project, ExportSettings word, const KVexportEstimate& estimate,
                        std::string* unreadable, const std::function<void(int, int, double)>& keyBytes)
{
    const int count = std::clamp<int>(project->multisampleCount, 0, KV_MAX_MULTISAMPLES);
    for (int m : estimate.multisamples) {
        if (m < 0 || m >= count)
            continue;
        const KVmsl& layer = project->multisamples[m];
        const int low = std::max({0, estimate.lowestKey, static_cast<int>(layer.KBrangeIn)});
        const int high = std::min({KV_KEYS - 1, estimate.highestKey, static_cast<int>(layer.KBrangeOut)});
        for (int key = low; key <= high; ++key) {
            const KVmsl_key& k = layer.keys[key];
            if (!k.selected || !k.hasSample)
                continue;
            // A take deleted since the flags were set is left out, as the
            // writer's pre-check leaves it out.
            const std::string path = KVkey_samplePath(key, project, layer.name);
            if (!KVutil_exists(path.c_str()))
                continue;
            KVwaveformat f{};
            int32_t loopStart = 0, loopEnd = 0, unityNote = 0, frames = 0;
            char message[KV_MSG_SIZE] = "";
            if (!KVwav_readInfo(path.c_str(), &f, &loopStart, &loopEnd, &unityNote, &frames, message) ||
                f.nSamplesPerSec == 0) {
                if (unreadable) {
                    char text[KV_MSG_SIZE * 2];
                    KVutil_formatText(text, sizeof text, "Key %d (%s) of Multi-Sample \"%.*s\": %s", key,
                                      KVkey_noteName(key).c_str(),
                                      static_cast<int>(KVutil_textLength(layer.name, sizeof layer.name)), layer.name,
                                      message[0] ? message : path.c_str());
                    *unreadable = text;
                }
                return false;
            }
            const uint32_t rate = estimate.fixedRate ? estimate.fixedRate
                                                     : KVexport_targetRate(word, f.nSamplesPerSec);
            const int bits = estimate.fixedBits ? estimate.fixedBits : KVexport_targetBits(word, f.wBitsPerSample);
            const int channels = KVexport_targetChannels(word, f.nChannels);
            const double converted =
                std::ceil(double(renderedFrames(k, frames, word, estimate.loopOnly)) * rate / f.nSamplesPerSec);
            keyBytes(m, key, converted * channels * ((bits + 7) / 8));
        }
    }
    return true;
}

uint64_t fromDouble(double bytes)
{
    return bytes >= 1.8e19 ? UINT64_MAX - 1 : static_cast<uint64_t>(bytes);
}

// The bytes of a set's file for a key's audio, as its writer writes it: a WAV
// with its "smpl" chunk, or an AIFF with the key's name and, where the key
// has a loop the renderer may keep, its markers (counted rather than missed).
uint64_t setFileBytes(const KVmsl_key& k, bool aiff, uint64_t audio)
{
    if (!aiff)
        return KVwav_fileBytes(audio, KV_SMPL_CHUNK_SIZE);
    const bool loops = (k.loopMode == KV_LOOP_FORWARD || k.loopMode == KV_LOOP_FORWARD_BACKWARD) &&
                       k.Loop_Out > k.Loop_In;
    const int32_t sound = static_cast<int32_t>(std::min<uint64_t>(audio, INT32_MAX));
    return KVaiff_fileBytes(sound, loops, std::string(k.name, KVutil_textLength(k.name, sizeof k.name)));
}

} // namespace

uint64_t KVexport_estimateBytes(const KVprj* project, ExportSettings word, const KVexportEstimate& estimate,
                                std::string* unreadable)
{
    if (!project)
        return 0;
    double total = 0.0;
    if (!forEachKeyEstimate(project, word, estimate, unreadable, [&](int, int, double bytes) { total += bytes; }))
        return UINT64_MAX;
    return fromDouble(total);
}

bool KVexport_planSet(const KVprj* project, ExportSettings word, const KVexportEstimate& estimate,
                      const char* folder, const char* nameTemplate, const char* extension, KVnameRule rule,
                      KVexportSetPlan* plan, std::string* unreadable)
{
    *plan = KVexportSetPlan();
    if (!project || !folder || !nameTemplate || !extension)
        return true;
    // Each file counts what it takes on the folder's volume: its headers and
    // chunks as its writer lays them out, in whole blocks. A file there that
    // a key replaces gives its blocks back, counted once however many keys
    // share its name.
    const int64_t block = KVutil_volumeBlockSize(folder);
    const bool aiff = std::string(extension) == ".aiff";
    std::set<std::string> named;
    double growth = 0.0;
    double largest = 0.0;
    const bool read = forEachKeyEstimate(project, word, estimate, unreadable, [&](int m, int key, double audio) {
        const std::string path =
            KVexport_filePath(folder, KVexport_expandNameTemplate(project, m, key, nameTemplate, rule), extension);
        double old = 0.0;
        if (named.insert(path).second) {
            const int64_t size = KVutil_fileBytesOnVolume(path.c_str(), block);
            old = size > 0 ? static_cast<double>(size) : 0.0;
        }
        const double bytes = static_cast<double>(
            KVutil_bytesOnVolume(setFileBytes(project->multisamples[m].keys[key], aiff, fromDouble(audio)), block));
        const double grows = std::max(0.0, bytes - old);
        plan->files.push_back({m, key, fromDouble(bytes), fromDouble(grows)});
        growth += grows;
        largest = std::max(largest, bytes);
    });
    if (!read) {
        *plan = KVexportSetPlan();
        return false;
    }
    plan->largest = fromDouble(largest);
    plan->needed = fromDouble(growth + largest);
    return true;
}

uint64_t KVexport_setBytesNeeded(const KVprj* project, ExportSettings word, const KVexportEstimate& estimate,
                                 const char* folder, const char* nameTemplate, const char* extension,
                                 std::string* unreadable)
{
    KVexportSetPlan plan;
    if (!KVexport_planSet(project, word, estimate, folder, nameTemplate, extension, KVnameRule::Plain, &plan,
                          unreadable))
        return UINT64_MAX;
    return plan.needed;
}
