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
#include <functional>
#include <vector>

std::string KVkey_noteName(int key)
{
    static const char* const kNames[12] = {"c", "c#", "d", "d#", "e", "f", "f#", "g", "g#", "a", "a#", "h"};
    // Integer division truncates towards zero, so negative keys need their own formula to round
    // down and keep note within 0 to 11. Key -1 gives octave -(12 / 12) = -1 and note 11, which is
    // "h-3"; key 60 gives octave 5 and note 0, which is "c3".
    const int octave = key >= 0 ? key / 12 : -((11 - key) / 12);
    const int note = key - 12 * octave;
    return std::string(kNames[note]) + std::to_string(octave - 2);
}

std::string KVutil_fileNamePart(const char* name)
{
    std::string part = name ? name : "";
    for (char& c : part) {
        // Where char is signed, UTF-8 bytes from 0x80 up are negative and would pass the test
        // below 0x20, so the comparison needs the unsigned value.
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

std::string KVutil_cardFileName(const std::string& stem, const std::string& extension)
{
    // The result holds no NUL byte, since the stem is read as a C string. That matters below,
    // because strchr would also match a NUL against the end of its list.
    std::string name = KVutil_fileNamePart(stem.c_str());
    for (char& c : name)
        if (std::strchr("\"*<>?|", c))
            c = '_';
    // With ".wav" the stem may take 255 - 4 = 251 bytes. The comparison comes first because the
    // unsigned subtraction would wrap for an extension longer than the limit.
    const size_t room = extension.size() < KV_CARD_NAME_BYTES ? KV_CARD_NAME_BYTES - extension.size() : 0;
    if (name.size() > room) {
        // name[cut] is the first byte to be dropped. If a two-byte character occupies bytes 250
        // and 251 and room is 251, name[251] is a continuation byte, so the cut moves back to 250
        // and the character goes as a whole.
        size_t cut = room;
        // Back to the first byte of a character: continuation bytes are 10xxxxxx.
        while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80)
            --cut;
        name.resize(cut);
    }
    // This has to follow the cut, which can itself leave a dot or blank at the end. "kit. ."
    // becomes "kit___"; with an extension the stem's last character is not the end of the name.
    if (extension.empty())
        for (size_t i = name.size(); i > 0 && (name[i - 1] == '.' || name[i - 1] == ' '); --i)
            name[i - 1] = '_';
    return name + extension;
}

bool KVutil_checkFileName(const char* name, char* message, size_t messageSize)
{
    // The name is judged after its characters are replaced, so "/" passes as "_". A null name
    // counts as empty and is refused.
    if (KVutil_isUsableFileName(KVutil_fileNamePart(name)))
        return true;
    KVutil_formatText(message, messageSize, "The name \"%s\" cannot be used as a file name.", name ? name : "");
    return false;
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
    // A lone "/" becomes empty text, to which the callers still add their own backslash.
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
    // Empty text stands for "no path"; KVkey_deleteSampleFile tests for it before it touches the
    // disk.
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
    // Each multisample handled costs one file lookup per key. The current index is only compared,
    // never used as a subscript, so an index outside the range simply refreshes nothing.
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
    // Tells "no key selected", which answers true, from "selected keys but no file found", which
    // answers false.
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

namespace {

// The file steps of one relocation. When a step fails, the steps before it are
// undone in reverse order, so a relocation leaves every file either at its new
// name or where it was. A target that gets replaced is first set aside under a
// spare name and removed only once every file has arrived.
class Relocation {
public:
    explicit Relocation(bool copy) : copy_(copy) {}

    // The source must exist and must not be the same file as the target, because the target is
    // moved out of the way first. relocateMultisample and KVprj_rename check both before they call
    // this. After a false return the caller has to run undo().
    bool add(const std::string& source, const std::string& target, bool sameFolder)
    {
        if (KVutil_exists(target.c_str())) {
            const std::string spare = spareName(target);
            if (!KVutil_renameFile(target.c_str(), spare.c_str()))
                return fail("The file \"%s\" could not be replaced: %s", target, std::strerror(errno));
            // Recorded at once, so that undo() brings the old target back even when the move or
            // copy below fails.
            steps_.push_back({Kind::SetAside, target, spare});
        }
        if (!copy_ && sameFolder) {
            if (!KVutil_renameFile(source.c_str(), target.c_str()))
                return fail("The file \"%s\" could not be renamed: %s", source, std::strerror(errno));
            steps_.push_back({Kind::Moved, source, target});
            return true;
        }
        char message[KV_MSG_SIZE];
        if (!KVutil_copyFile(source.c_str(), target.c_str(), message, sizeof message)) {
            failure = message;
            return false;
        }
        // The source of a move between folders stays in place until finish(), so undoing this step
        // only means deleting the copy.
        steps_.push_back({Kind::Copied, source, target});
        if (!copy_)
            sourcesToRemove_.push_back(source);
        return true;
    }

    // Every file has arrived: the set-aside targets go, and so do the sources
    // of a move between folders.
    void finish()
    {
        // Once the spare files are gone the replaced targets cannot be restored, so undo() must
        // not follow; complete() calls one or the other.
        for (const Step& step : steps_) {
            if (step.kind == Kind::SetAside)
                KVutil_removeFile(step.to.c_str());
        }
        for (const std::string& source : sourcesToRemove_)
            KVutil_removeFile(source.c_str());
    }

    // Puts every file back; a file that cannot be put back is named in the
    // failure text, so the user knows where it is.
    void undo()
    {
        // The reverse order matters when a target was replaced: its steps are target to spare,
        // then source to target. Going backwards first frees the target name, and only then can
        // the spare file return to it.
        for (auto step = steps_.rbegin(); step != steps_.rend(); ++step) {
            bool back = true;
            switch (step->kind) {
            case Kind::Moved:
            case Kind::SetAside:
                back = KVutil_renameFile(step->to.c_str(), step->from.c_str());
                break;
            case Kind::Copied:
                back = KVutil_removeFile(step->to.c_str());
                break;
            }
            // The loop goes on after a failure, so the remaining files still get their chance, and
            // the text is added behind the reason that started the undo.
            if (!back)
                failure += "\nThe file \"" + KVutil_localPath(step->to) + "\" could not be put back.";
        }
        steps_.clear();
        sourcesToRemove_.clear();
    }

    // Holds the reason of the failed step, and after undo() also the files that stayed behind.
    // complete() reads it once undo() has run.
    std::string failure;

private:
    enum class Kind { Moved, Copied, SetAside };
    // In each kind `to` is where the file lies after the step: the new name, the copy, or the
    // spare name. For SetAside `from` is therefore the target and not the source.
    struct Step {
        Kind kind;
        std::string from;
        std::string to;
    };

    // The format must take two strings, the path and then the reason. It returns false so that
    // add() can end with it directly.
    bool fail(const char* format, const std::string& path, const char* reason)
    {
        char message[KV_MSG_SIZE];
        KVutil_formatText(message, sizeof message, format, KVutil_localPath(path).c_str(), reason);
        failure = message;
        return false;
    }

    static std::string spareName(const std::string& path)
    {
        // Tries "x.wav.kvold", then "x.wav.kvold1", "x.wav.kvold2" and so on, so a spare file that
        // already exists is never overwritten.
        std::string spare = path + ".kvold";
        for (int n = 1; KVutil_exists(spare.c_str()); ++n)
            spare = path + ".kvold" + std::to_string(n);
        return spare;
    }

    std::vector<Step> steps_;
    std::vector<std::string> sourcesToRemove_;
    bool copy_;
};

// The key files of one multisample, checked or added to a relocation.
bool relocateMultisample(Relocation* relocation, const char* targetProject, const char* targetFolder,
                         const char* targetMultisample, const char* sourceProject, const char* sourceFolder,
                         const char* sourceMultisample)
{
    const std::string fromFolder = folderText(sourceFolder);
    const std::string toFolder = folderText(targetFolder);
    // Compared as files and not as texts, so two spellings of one folder still allow a plain
    // rename in place of copy and delete.
    const bool sameFolder = KVutil_sameFile(fromFolder.c_str(), toFolder.c_str());
    for (int k = 0; k < KV_KEYS; ++k) {
        const std::string source = KVkey_samplePathIn(fromFolder.c_str(), sourceProject, sourceMultisample, k);
        const std::string target = KVkey_samplePathIn(toFolder.c_str(), targetProject, targetMultisample, k);
        // Keys without a recorded file are normal and are passed over, so a multisample without
        // samples succeeds with nothing done.
        if (!KVutil_exists(source.c_str()))
            continue;
        // Same file by identity, never by a case-insensitive comparison: on
        // this platform "Piano" and "piano" are two files, and a rename that
        // only changes case must move the samples.
        if (KVutil_sameFile(source.c_str(), target.c_str()))
            continue;
        // A null relocation means check only: false then says that a target exists. With a
        // relocation, false says that a step failed and the caller has to undo.
        if (!relocation) {
            if (KVutil_exists(target.c_str()))
                return false;
            continue;
        }
        if (!relocation->add(source, target, sameFolder))
            return false;
    }
    return true;
}

// Runs a relocation to its end or back to its start.
bool complete(Relocation* relocation, bool done, char* message, size_t messageSize)
{
    if (done) {
        relocation->finish();
        return true;
    }
    relocation->undo();
    // Copied only after undo(), which may have added lines to the failure text.
    if (message && messageSize)
        KVutil_copyText(message, messageSize, relocation->failure.c_str());
    return false;
}

} // namespace

bool KVprj_relocateKeySamples(const KVprj* project, const char* formerName, const char* formerFolder,
                              bool checkOnly, bool copy, char* message, size_t messageSize)
{
    if (message && messageSize)
        message[0] = '\0';
    if (!project)
        return true;
    // One relocation spans all multisamples, so a failure in the third also puts back the files of
    // the first two.
    Relocation relocation(copy);
    for (int m = 0; m < project->multisampleCount; ++m) {
        const char* ms = project->multisamples[m].name;
        // The target side is read from the record, so the caller must have stored the new project
        // name and data path already. The multisample name is the same on both sides.
        if (!relocateMultisample(checkOnly ? nullptr : &relocation, project->name, project->datapath, ms, formerName,
                                 formerFolder, ms)) {
            return checkOnly ? false : complete(&relocation, false, message, messageSize);
        }
    }
    return checkOnly || complete(&relocation, true, message, messageSize);
}

bool KVmsl_relocateKeySamples(const char* targetProject, const char* targetFolder, const char* targetMultisample,
                              const char* sourceProject, const char* sourceFolder, const char* sourceMultisample,
                              bool checkOnly, bool copy, char* message, size_t messageSize)
{
    if (message && messageSize)
        message[0] = '\0';
    if (checkOnly)
        return relocateMultisample(nullptr, targetProject, targetFolder, targetMultisample, sourceProject,
                                   sourceFolder, sourceMultisample);
    Relocation relocation(copy);
    const bool done = relocateMultisample(&relocation, targetProject, targetFolder, targetMultisample, sourceProject,
                                          sourceFolder, sourceMultisample);
    return complete(&relocation, done, message, messageSize);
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
    // The folder and the new file name both come from the record, so project->name must hold the
    // new name before this call.
    const std::string folder = KVprj_fileFolder(project);
    return KVutil_renameFile(projectFilePath(folder, formerName).c_str(),
                             projectFilePath(folder, project->name).c_str());
}

bool KVprj_rename(KVprj* project, const char* name, char* message, size_t messageSize)
{
    if (message && messageSize)
        message[0] = '\0';
    if (!project || !KVutil_checkFileName(name, message, messageSize))
        return false;
    char former[KV_NAME_SIZE];
    KVutil_copyText(former, project->name);
    // The record changes first because the paths below are built from it. They then use the name
    // as cut to its field, which can be shorter than the one passed in.
    KVutil_copyText(project->name, name);

    // The project file and every key sample move in one relocation, so a file
    // that cannot follow puts all the others back.
    Relocation relocation(false);
    const std::string folder = KVprj_fileFolder(project);
    const std::string oldFile = projectFilePath(folder, former);
    const std::string newFile = projectFilePath(folder, project->name);
    bool done = true;
    // An unsaved project has no old file to move. Names that differ only in replaced characters,
    // such as "a/b" and "a:b", share the file "a_b.KVprj"; setting that aside as the target would
    // take the source away, so it is left alone.
    if (KVutil_isUsableFileName(KVutil_fileNamePart(former)) && KVutil_exists(oldFile.c_str())
        && !KVutil_sameFile(oldFile.c_str(), newFile.c_str())) {
        done = relocation.add(oldFile, newFile, true);
    }
    // Testing done first skips all multisamples once the project file or an earlier one has
    // failed. The samples lie in datapath, which can differ from the project file's folder used
    // above.
    for (int m = 0; done && m < project->multisampleCount; ++m) {
        const char* ms = project->multisamples[m].name;
        done = relocateMultisample(&relocation, project->name, project->datapath, ms, former, project->datapath, ms);
    }
    if (complete(&relocation, done, message, messageSize))
        return true;
    // The files are back under their old names by now, so the record must return to the former
    // name to match them.
    KVutil_copyText(project->name, former);
    return false;
}

bool KVmsl_rename(const KVprj* project, KVmsl* multisample, const char* name, char* message, size_t messageSize)
{
    if (message && messageSize)
        message[0] = '\0';
    if (!project || !multisample || !KVutil_checkFileName(name, message, messageSize))
        return false;
    char former[KV_NAME_SIZE];
    KVutil_copyText(former, multisample->name);
    KVutil_copyText(multisample->name, name);
    // The record already carries the new name, so it is the target and former is the source. The
    // two false arguments mean: really do it, and move rather than copy.
    if (KVmsl_relocateKeySamples(project->name, project->datapath, multisample->name, project->name,
                                 project->datapath, former, false, false, message, messageSize))
        return true;
    KVutil_copyText(multisample->name, former);
    return false;
}

bool KVprj_renameReplacesFiles(const KVprj* project, const char* name)
{
    if (!project)
        return false;
    char stored[KV_NAME_SIZE];
    // Cut as the field would cut it, so the check looks for the same files a rename would write.
    KVutil_copyText(stored, name);
    for (int m = 0; m < project->multisampleCount; ++m) {
        const char* ms = project->multisamples[m].name;
        // Only key samples are checked here; KVprj_fileExists answers for the project file.
        if (!relocateMultisample(nullptr, stored, project->datapath, ms, project->name, project->datapath, ms))
            return true;
    }
    return false;
}

bool KVmsl_renameReplacesFiles(const KVprj* project, const KVmsl* multisample, const char* name)
{
    if (!project || !multisample)
        return false;
    char stored[KV_NAME_SIZE];
    KVutil_copyText(stored, name);
    // The check answers false when a target exists, hence the negation.
    return !relocateMultisample(nullptr, project->name, project->datapath, stored, project->name, project->datapath,
                                multisample->name);
}

bool KVmsl_copyKeySampleFiles(const KVprj* project, const KVmsl* multisample, const char* name, char* message,
                              size_t messageSize)
{
    if (message && messageSize)
        message[0] = '\0';
    if (!project || !multisample || !KVutil_checkFileName(name, message, messageSize))
        return false;
    char stored[KV_NAME_SIZE];
    KVutil_copyText(stored, name);
    // The arguments false and true mean: really do it, and copy. The multisample record keeps its
    // own name.
    return KVmsl_relocateKeySamples(project->name, project->datapath, stored, project->name, project->datapath,
                                    multisample->name, false, true, message, messageSize);
}

bool KVprj_fileExists(const char* name)
{
    return KVutil_exists(projectFilePath(KVprj_fileFolder(KVprj_current()), name).c_str());
}

// A whole decimal number, digits only, that fits an int.
static bool parseCounter(const std::string& text, int* value)
{
    // Nine digits reach at most 999999999, which fits a 32-bit int, so std::stoi below cannot
    // throw for range. A longer number is treated as part of the name.
    if (text.empty() || text.size() > 9)
        return false;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
    }
    *value = std::stoi(text);
    return true;
}

std::string KVutil_uniqueName(const std::string& name, const std::function<bool(const char*)>& isFree)
{
    // Candidates are tested as they would be stored.
    auto freeAsStored = [&](const std::string& candidate) {
        char stored[KV_NAME_SIZE];
        KVutil_copyText(stored, candidate.c_str());
        return isFree(stored);
    };
    if (freeAsStored(name))
        return name;
    std::string base = name;
    int counter = 0;
    const size_t dash = name.rfind('-');
    // "Kick-3" gives base "Kick" and counter 3, so "Kick-4" to "Kick-23" are tried. "Kick-a" has
    // no number after the dash and keeps its whole text, giving "Kick-a-1" first.
    if (dash != std::string::npos && parseCounter(name.substr(dash + 1), &counter))
        base = name.substr(0, dash);
    for (int i = 1; i <= 20; ++i) {
        const std::string candidate = base + "-" + std::to_string(static_cast<long long>(counter) + i);
        if (freeAsStored(candidate))
            return candidate;
    }
    return std::string();
}

std::string KVprj_uniqueName(const std::string& name)
{
    // Ignoring case as the loader's uniqueness check does, so the answer is
    // never refused there.
    return KVutil_uniqueName(name, [](const char* candidate) { return KVprj_isNameFree(candidate) != 0; });
}

std::string KVmsl_uniqueName(const std::string& name)
{
    return KVutil_uniqueName(name, [](const char* candidate) { return KVmsl_findByName(candidate) < 0; });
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
    // Folding "h" into "b" lets both spellings of the note share the value 11, so names written by
    // KVkey_noteName can be read back.
    for (char& c : name) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (c == 'h')
            c = 'b';
    }
    static const int kLetterValues[7] = {9, 11, 0, 2, 4, 5, 7}; // a b c d e f g
    // Searching from the end makes the last readable note win, so "c3 a4" gives a4, which is 81.
    // The decrement inside the condition lets the unsigned index reach 0 without wrapping.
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
        // The text from here to the end of the name has to be the number, so a letter inside a
        // word is passed over and the search goes on to the left.
        if (!KVutil_isInteger(number))
            continue;
        // strtol sets errno on overflow but never clears it, so an older ERANGE would be mistaken
        // for a new one. An octave out of range ends the search instead of trying letters further
        // left.
        errno = 0;
        const long octave = std::strtol(number, nullptr, 10);
        if (errno == ERANGE || octave < -100 || octave > 100)
            return -1;
        // The 24 makes octave -2 start at key 0. "c#3" gives 0 + 1 + 36 + 24 = 61 and "g8" gives 7
        // + 96 + 24 = 127, while "g#8" would be 128 and is refused.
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
    // A substring test, so any device name containing "No Audio" counts as no device. "-Vst
    // Plugin-" and an empty name both count as a device.
    return multisample && !std::strstr(multisample->AudioInDevice, "No Audio");
}

bool KVmsl_hasMidiOutDevice(const KVmsl* multisample)
{
    // The same kind of test on the output side, where "-Vst Plugin-" again counts as a device; a
    // null multisample has none.
    return multisample && !std::strstr(multisample->MIDIoutDevice, "No MIDI");
}
