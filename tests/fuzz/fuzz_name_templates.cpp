// Fuzz target: names that become paths. A naming template and the project,
// layer and key names it refers to, all from the input, expand to a file name
// that holds no separator, colon or control character and, where it is used,
// stays inside its folder; the key-sample file names built from the same names
// do too.
#include "kv_export.h"
#include "kv_keyfiles.h"
#include "kv_records.h"
#include "kv_util.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

bool clean(const std::string& part)
{
    for (unsigned char c : part)
        if (c == '/' || c == '\\' || c == ':' || c < 0x20 || c == 0x7F)
            return false;
    return true;
}

// The input in pieces separated by 0xFF bytes.
std::string piece(const uint8_t*& p, const uint8_t* end)
{
    const uint8_t* stop = static_cast<const uint8_t*>(std::memchr(p, 0xFF, static_cast<size_t>(end - p)));
    if (!stop)
        stop = end;
    std::string text(reinterpret_cast<const char*>(p), static_cast<size_t>(stop - p));
    p = stop < end ? stop + 1 : end;
    return text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static KVprj* project = static_cast<KVprj*>(std::calloc(1, sizeof(KVprj)));
    if (!project)
        std::abort();
    const uint8_t* p = data;
    const uint8_t* end = data + size;
    const std::string nameTemplate = piece(p, end);
    const std::string projectName = piece(p, end);
    const std::string layerName = piece(p, end);
    const std::string keyName = piece(p, end);
    const int multisample = p < end ? *p++ % KV_MAX_MULTISAMPLES : 0;
    const int key = p < end ? *p++ % KV_KEYS : 60;

    // Record fields as a file may leave them: cut to their size, possibly
    // without a terminator.
    std::memset(project->name, 0, sizeof project->name);
    std::memcpy(project->name, projectName.data(), std::min(projectName.size(), sizeof project->name));
    KVmsl& layer = project->multisamples[multisample];
    std::memset(layer.name, 0, sizeof layer.name);
    std::memcpy(layer.name, layerName.data(), std::min(layerName.size(), sizeof layer.name));
    std::memset(layer.keys[key].name, 0, sizeof layer.keys[key].name);
    std::memcpy(layer.keys[key].name, keyName.data(), std::min(keyName.size(), sizeof layer.keys[key].name));

    const std::string expanded = KVexport_expandNameTemplate(project, multisample, key, nameTemplate.c_str());
    if (!clean(expanded))
        __builtin_trap();
    std::string name;
    char message[KV_MSG_SIZE];
    const bool usable = KVexport_fileName(project, multisample, key, nameTemplate.c_str(), "", &name, message);
    if (usable != KVutil_isUsableFileName(expanded) || name != expanded)
        __builtin_trap();
    if (usable) {
        const std::string path = KVexport_filePath("Out", name, ".wav");
        if (path != "Out\\" + name + ".wav")
            __builtin_trap();
    }

    char terminatedProject[KV_NAME_SIZE + 1] = {};
    char terminatedLayer[KV_NAME_SIZE + 1] = {};
    std::memcpy(terminatedProject, project->name, KV_NAME_SIZE);
    std::memcpy(terminatedLayer, layer.name, KV_NAME_SIZE);
    const std::string file = KVkey_sampleFileName(terminatedProject, terminatedLayer, key);
    if (!clean(file) || KVkey_samplePathIn("Data\\", terminatedProject, terminatedLayer, key) != "Data\\" + file)
        __builtin_trap();
    return 0;
}
