// Key-sample file names, note names and the existence flags.
#include "kv_keyfiles.h"

#include "kv_filesystem.h"
#include "kv_prefs.h"
#include "kv_projects.h"
#include "kv_util.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstring>

std::string KVkey_noteName(int key)
{
    static const char* const kNames[12] = {"c", "c#", "d", "d#", "e", "f", "f#", "g", "g#", "a", "a#", "h"};
    const int octave = key >= 0 ? key / 12 : -((11 - key) / 12);
    const int note = key - 12 * octave;
    return std::string(kNames[note]) + std::to_string(octave - 2);
}

std::string KVutil_fileNamePart(const char* name)
{
    std::string part = name ? name : "";
    for (char& c : part) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (c == '/' || c == '\\' || c == ':' || u < 0x20 || u == 0x7F)
            c = '_';
    }
    return part;
}

bool KVutil_isUsableFileName(const std::string& part)
{
    return !part.empty() && part != "." && part != "..";
}

std::string KVkey_sampleFileName(const char* projectName, const char* multisampleName, int key)
{
    char number[16];
    KVutil_formatText(number, sizeof number, "%03d", key);
    return KVutil_fileNamePart(projectName) + " - " + KVutil_fileNamePart(multisampleName) + " - " + number
        + " - " + KVkey_noteName(key) + ".wav";
}

// The folder text without one trailing separator.
static std::string folderText(const char* folder)
{
    std::string f = folder ? folder : "";
    if (!f.empty() && (f.back() == '\\' || f.back() == '/'))
        f.pop_back();
    return f;
}

std::string KVkey_samplePathIn(const char* folder, const char* projectName, const char* multisampleName, int key)
{
    return folderText(folder) + '\\' + KVkey_sampleFileName(projectName, multisampleName, key);
}

void KVkey_buildWavPath(const KVprj* project, const char* multisampleName, int key, char* buffer,
                        size_t bufferSize)
{
    KVutil_copyText(buffer, bufferSize, KVkey_samplePath(key, project, multisampleName).c_str());
}

std::string KVkey_samplePath(int key, const KVprj* project, const char* multisampleName)
{
    if (!project)
        return std::string();
    return KVkey_samplePathIn(project->datapath, project->name, multisampleName, key);
}

bool KVkey_sampleFileExists(const KVprj* project, const KVmsl* multisample, int key)
{
    if (!project || !multisample)
        return false;
    return KVutil_exists(KVkey_samplePath(key, project, multisample->name).c_str());
}

void KVkey_refreshSampleFlags(bool allMultisamples)
{
    KVprj* project = KVprj_current();
    if (!project)
        return;
    for (int m = 0; m < project->multisampleCount; ++m) {
        if (!allMultisamples && m != project->currentMultisample)
            continue;
        KVmsl* ms = &project->multisamples[m];
        for (int k = 0; k < KV_KEYS; ++k)
            ms->keys[k].hasSample = KVkey_sampleFileExists(project, ms, k) ? 1 : 0;
    }
}

bool KVkey_deleteSampleFile(int key, const KVprj* project, const char* multisampleName)
{
    const std::string path = KVkey_samplePath(key, project, multisampleName);
    return !path.empty() && KVutil_exists(path.c_str()) && KVutil_removeFile(path.c_str());
}

bool KVprj_keySamplesFoundIn(const KVprj* project, const char* folder)
{
    if (!project)
        return true;
    bool tested = false;
    for (int m = 0; m < project->multisampleCount; ++m) {
        const KVmsl* ms = &project->multisamples[m];
        for (int k = 0; k < KV_KEYS; ++k) {
            if (!ms->keys[k].selected)
                continue;
            tested = true;
            if (KVutil_exists(KVkey_samplePathIn(folder, project->name, ms->name, k).c_str()))
                return true;
        }
    }
    return !tested;
}

bool KVprj_relocateKeySamples(const KVprj* project, const char* formerName, const char* formerFolder,
                              bool checkOnly, bool copy)
{
    if (!project)
        return true;
    for (int m = 0; m < project->multisampleCount; ++m) {
        const char* ms = project->multisamples[m].name;
        if (!KVmsl_relocateKeySamples(project->name, project->datapath, ms, formerName, formerFolder, ms, checkOnly,
                                      copy))
            return false;
    }
    return true;
}

bool KVmsl_relocateKeySamples(const char* targetProject, const char* targetFolder, const char* targetMultisample,
                              const char* sourceProject, const char* sourceFolder, const char* sourceMultisample,
                              bool checkOnly, bool copy)
{
    const std::string fromFolder = folderText(sourceFolder);
    const std::string toFolder = folderText(targetFolder);
    const bool sameFolder = KVutil_sameFile(fromFolder.c_str(), toFolder.c_str());
    for (int k = 0; k < KV_KEYS; ++k) {
        const std::string source = KVkey_samplePathIn(fromFolder.c_str(), sourceProject, sourceMultisample, k);
        const std::string target = KVkey_samplePathIn(toFolder.c_str(), targetProject, targetMultisample, k);
        if (!KVutil_exists(source.c_str()))
            continue;
        // Same file by identity, never by a case-insensitive comparison: on
        // this platform "Piano" and "piano" are two files, and a rename that
        // only changes case must move the samples.
        const bool same = KVutil_sameFile(source.c_str(), target.c_str());
        if (checkOnly) {
            if (!same && KVutil_exists(target.c_str()))
                return false;
            continue;
        }
        if (same)
            continue;
        if (KVutil_exists(target.c_str()))
            KVutil_removeFile(target.c_str());
        char message[KV_MSG_SIZE];
        if (copy) {
            KVutil_copyFile(source.c_str(), target.c_str(), message, sizeof message);
        } else if (sameFolder) {
            KVutil_renameFile(source.c_str(), target.c_str());
        } else if (KVutil_copyFile(source.c_str(), target.c_str(), message, sizeof message)) {
            KVutil_removeFile(source.c_str());
        }
    }
    return true;
}

std::string KVprj_fileFolder(const KVprj* project)
{
    if (!project)
        return folderText(g_prefs.datapath);
    return folderText(project->folder[0] ? project->folder : project->datapath);
}

static std::string projectFilePath(const std::string& folder, const char* name)
{
    return folder + '\\' + KVutil_fileNamePart(name) + ".KVprj";
}

bool KVprj_renameFile(const KVprj* project, const char* formerName)
{
    if (!project)
        return false;
    const std::string folder = KVprj_fileFolder(project);
    return KVutil_renameFile(projectFilePath(folder, formerName).c_str(),
                             projectFilePath(folder, project->name).c_str());
}

bool KVprj_fileExists(const char* name)
{
    return KVutil_exists(projectFilePath(KVprj_fileFolder(KVprj_current()), name).c_str());
}

// A whole decimal number, digits only, that fits an int.
static bool parseCounter(const std::string& text, int* value)
{
    if (text.empty() || text.size() > 9)
        return false;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
    }
    *value = std::stoi(text);
    return true;
}

std::string KVprj_uniqueName(const std::string& name)
{
    // Candidates are tested as they would be stored, and ignoring case as the
    // loader's uniqueness check does, so the answer is never refused there.
    auto isFree = [](const std::string& candidate) {
        char stored[KV_NAME_SIZE];
        KVutil_copyText(stored, candidate.c_str());
        return KVprj_isNameFree(stored) != 0;
    };
    if (isFree(name))
        return name;
    std::string base = name;
    int counter = 0;
    const size_t dash = name.rfind('-');
    if (dash != std::string::npos && parseCounter(name.substr(dash + 1), &counter))
        base = name.substr(0, dash);
    for (int i = 1; i <= 20; ++i) {
        const std::string candidate = base + "-" + std::to_string(static_cast<long long>(counter) + i);
        if (isFree(candidate))
            return candidate;
    }
    return std::string();
}

int KVkey_keyFromFileName(const char* path)
{
    std::string name = path ? path : "";
    const size_t slash = name.rfind('\\');
    if (slash != std::string::npos)
        name = name.substr(slash + 1);
    if (name.size() > 255)
        name.resize(255);
    const size_t dot = name.rfind('.');
    if (dot != std::string::npos)
        name.resize(dot);
    for (char& c : name) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (c == 'h')
            c = 'b';
    }
    static const int kLetterValues[7] = {9, 11, 0, 2, 4, 5, 7}; // a b c d e f g
    for (size_t i = name.size(); i-- > 0;) {
        const char c = name[i];
        if (c < 'a' || c > 'g' || i + 1 >= name.size())
            continue;
        size_t rest = i + 1;
        int sharp = 0;
        if (name[rest] == '#') {
            sharp = 1;
            ++rest;
        }
        const char* number = name.c_str() + rest;
        if (!KVutil_isInteger(number))
            continue;
        errno = 0;
        const long octave = std::strtol(number, nullptr, 10);
        if (errno == ERANGE || octave < -100 || octave > 100)
            return -1;
        const long key = kLetterValues[c - 'a'] + sharp + 12 * octave + 24;
        return key >= 0 && key <= 127 ? static_cast<int>(key) : -1;
    }
    return -1;
}

bool KVutil_ensureDir(const char* folder)
{
    return KVutil_makeDirectories(folder);
}

bool KVmsl_hasAudioInDevice(const KVmsl* multisample)
{
    return multisample && !std::strstr(multisample->AudioInDevice, "No Audio");
}

bool KVmsl_hasMidiOutDevice(const KVmsl* multisample)
{
    return multisample && !std::strstr(multisample->MIDIoutDevice, "No MIDI");
}
