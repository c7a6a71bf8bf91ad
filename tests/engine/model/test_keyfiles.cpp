/*
 * Checks how key samples and project files are named, found, copied, moved and deleted, working on
 * real files below a test data folder. The fixture resets the global project list around each test
 * and offers helpers that build a current project and write small files. Tests then change names
 * or folders, call the relocation, rename or copy functions, and compare the folder listing and
 * file contents with what must remain. Paths are built with backslashes, as the program stores
 * them, and go through KVutil_localPath before the tests read or write them directly. Failure
 * cases compare the state before and after, because a refused operation must leave the disk as it
 * was.
 */
#include "kv_filesystem.h"
#include "kv_keyfiles.h"
#include "kv_prefs.h"
#include "kv_projects.h"
#include "kv_test_support.h"
#include "kv_util.h"
#include "kv_wav.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QProcess>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// Fixture with a data folder, a Samples folder inside it and a message buffer. A test calls
// addProject first if it needs a current project; the relocation functions that take plain names
// and folders work without one.
class KeyFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(KVprj_allocateArray(), nullptr);
        KVprj_reset();
        samples_ = data_.path() + "\\Samples";
        ASSERT_TRUE(KVutil_ensureDir(samples_.c_str()));
    }
    // Projects are global state reached through KVprj_current, so a project left behind would
    // change the current project and the taken names that the next test sees.
    void TearDown() override { KVprj_reset(); }

    // A current project "name" with one multisample "Layer 1" in folder.
    KVprj* addProject(const char* name, const std::string& folder)
    {
        // Creating a project or a multisample also makes it the current one, which is why the
        // names can be filled in through the KVprj_current and KVmsl_current calls that follow.
        KVprj_create();
        KVprj* p = KVprj_current();
        KVutil_copyText(p->name, name);
        KVutil_copyText(p->datapath, folder.c_str());
        KVmsl_create();
        KVutil_copyText(KVmsl_current()->name, "Layer 1");
        return p;
    }
    // Writes a small file with distinct contents as a key sample.
    void touch(const std::string& path, const char* contents = "RIFF")
    {
        // A failed ASSERT in a void helper returns from the helper only; the calling test is
        // marked as failed but carries on without the file.
        ASSERT_TRUE(kvWriteFile(path, contents));
    }
    std::vector<std::string> filesIn(const std::string& folder) const { return KVutil_listFiles(folder.c_str()); }

    KVtestDataFolder data_;
    std::string samples_;
    char message_[KV_MSG_SIZE] = "";
};

TEST_F(KeyFiles, NamesAndPaths)
{
    // The octave is key / 12 - 2 and the note is key % 12, with h as the twelfth note. Key 70 is 5
    // * 12 + 10, so a# in octave 5 - 2 = 3; the highest key, 127, is 10 * 12 + 7, so g8.
    const struct {
        int key;
        const char* note;
    } notes[] = {{0, "c-2"}, {1, "c#-2"}, {11, "h-2"}, {12, "c-1"}, {48, "c2"}, {60, "c3"}, {70, "a#3"},
                 {71, "h3"}, {83, "h4"}, {127, "g8"}};
    for (const auto& n : notes)
        EXPECT_EQ(KVkey_noteName(n.key), n.note) << n.key;

    KVprj* p = addProject("Strings", "D:\\Data\\");
    EXPECT_EQ(KVkey_samplePath(60, p, "Layer 1"), "D:\\Data\\Strings - Layer 1 - 060 - c3.wav");
    EXPECT_EQ(KVkey_samplePath(0, p, "Layer 1"), "D:\\Data\\Strings - Layer 1 - 000 - c-2.wav");
    char buffer[KV_PATH_SIZE];
    KVkey_buildWavPath(p, "Layer 1", 127, buffer, sizeof buffer);
    EXPECT_STREQ(buffer, "D:\\Data\\Strings - Layer 1 - 127 - g8.wav");
    // Twelve bytes hold eleven characters and the terminator, so the path is cut after
    // "D:\Data\Str". A short buffer gives a shortened but terminated path, not an overrun.
    char small[12];
    KVkey_buildWavPath(p, "Layer 1", 127, small, sizeof small);
    EXPECT_STREQ(small, "D:\\Data\\Str");

    // Names become file-name parts that cannot leave the folder.
    KVutil_copyText(p->name, "../up\\x:y\x01");
    // The slash, the backslash, the colon and the control byte each turn into an underscore, while
    // dots stay: "../up\x:y" plus the control byte becomes ".._up_x_y_". With no separator left,
    // the leading dots are just part of a longer file name.
    EXPECT_EQ(KVkey_samplePath(60, p, "a/b"), "D:\\Data\\.._up_x_y_ - a_b - 060 - c3.wav");
    // Bytes of a UTF-8 sequence pass through unchanged, so an umlaut in a project name survives
    // into the file name.
    EXPECT_EQ(KVutil_fileNamePart("Kl\xc3\xa4nge"), "Kl\xc3\xa4nge");
    // Two dots mean the parent folder and are refused; three dots are an ordinary file name.
    EXPECT_FALSE(KVutil_isUsableFileName(".."));
    EXPECT_TRUE(KVutil_isUsableFileName("..."));

    const KVmsl* ms = KVmsl_current();
    // The device texts are changed in a heap copy, so the project's own multisample keeps its
    // settings.
    auto devices = std::make_unique<KVmsl>();
    std::memcpy(devices.get(), ms, sizeof(KVmsl));
    // Only the "-No ...-" texts stand for a missing device. "-Vst Plugin-" is written in the same
    // dashed style but counts as a MIDI output.
    KVutil_copyText(devices->AudioInDevice, "-No Audio In-");
    KVutil_copyText(devices->MIDIoutDevice, "-Vst Plugin-");
    EXPECT_FALSE(KVmsl_hasAudioInDevice(devices.get()));
    EXPECT_TRUE(KVmsl_hasMidiOutDevice(devices.get()));
    KVutil_copyText(devices->AudioInDevice, "Default");
    KVutil_copyText(devices->MIDIoutDevice, "-No MIDI Out-");
    EXPECT_TRUE(KVmsl_hasAudioInDevice(devices.get()));
    EXPECT_FALSE(KVmsl_hasMidiOutDevice(devices.get()));
}

TEST_F(KeyFiles, KeyFromFileName)
{
    // The note is taken from the end of the file name, ignoring case and an extension.
    // "take.d3.e-1.wav" gives e-1, which is (−1 + 2) * 12 + 4 = 16, and not the earlier d3. "e#1"
    // is accepted as 3 * 12 + 4 + 1 = 41. The result is -1 when the octave is missing, as in "c#",
    // or when the key would pass 127: "g9" would be 11 * 12 + 7 = 139. The long row of nines must
    // end in -1 too instead of wrapping round to a valid key.
    const struct {
        const char* path;
        int key;
    } cases[] = {
        {"Flute c3", 60}, {"PIANO_H2", 59}, {"cello", -1}, {"x - c-2", 0}, {"bass e#1", 41}, {"a#3.wav", 70},
        {"c#", -1}, {"g9", -1}, {"Piano C4.wav", 72}, {"Bright Piano A3", 69}, {"C:\\Samples\\a4\\cello.wav", -1},
        {"/tmp/a4/x.wav", 81}, // only a backslash separates folders here
        {"g99999999999999999999", -1}, {"", -1}, {"take.d3.e-1.wav", 16},
    };
    for (const auto& c : cases)
        EXPECT_EQ(KVkey_keyFromFileName(c.path), c.key) << c.path;
}

TEST_F(KeyFiles, FlagsExistenceAndDeletion)
{
    KVprj* p = addProject("Strings", samples_ + "\\");
    // The second multisample becomes the current one, so the refresh limited to the current
    // multisample must set the flag in multisamples[1] and leave multisamples[0] alone.
    KVmsl_create();
    KVutil_copyText(KVmsl_current()->name, "Layer 2");
    touch(KVutil_localPath(KVkey_samplePath(40, p, "Layer 1")));
    touch(KVutil_localPath(KVkey_samplePath(60, p, "Layer 2")));

    KVkey_refreshSampleFlags(false); // the current multisample only
    EXPECT_EQ(p->multisamples[1].keys[60].hasSample, 1);
    EXPECT_EQ(p->multisamples[0].keys[40].hasSample, 0);
    KVkey_refreshSampleFlags(true);
    EXPECT_EQ(p->multisamples[0].keys[40].hasSample, 1);
    EXPECT_EQ(p->multisamples[0].keys[41].hasSample, 0);
    EXPECT_TRUE(KVkey_sampleFileExists(p, &p->multisamples[0], 40));
    EXPECT_FALSE(KVkey_sampleFileExists(p, &p->multisamples[0], 60));

    // Selected keys decide whether the samples are in a folder.
    EXPECT_TRUE(KVprj_keySamplesFoundIn(p, samples_.c_str())); // nothing selected
    // Key 39 has no file, so selecting it alone makes the search fail. Once key 40 is selected as
    // well the search succeeds although 39 is still missing: one selected key with a file is
    // enough.
    p->multisamples[0].keys[39].selected = 1;
    EXPECT_FALSE(KVprj_keySamplesFoundIn(p, samples_.c_str()));
    p->multisamples[0].keys[40].selected = 1;
    // The folder may be given in the stored spelling or in the local one; both lead to the same
    // files.
    EXPECT_TRUE(KVprj_keySamplesFoundIn(p, KVutil_localPath(samples_).c_str()));
    EXPECT_FALSE(KVprj_keySamplesFoundIn(p, data_.path().c_str()));

    EXPECT_TRUE(KVkey_deleteSampleFile(40, p, "Layer 1"));
    EXPECT_FALSE(KVkey_sampleFileExists(p, &p->multisamples[0], 40));
    // The first call removed the file, so a second one finds nothing to delete and reports false.
    EXPECT_FALSE(KVkey_deleteSampleFile(40, p, "Layer 1"));
    EXPECT_EQ(filesIn(samples_), std::vector<std::string>{"Strings - Layer 2 - 060 - c3.wav"});
}

TEST_F(KeyFiles, Relocation)
{
    // The project passed to KVprj_relocateKeySamples already carries the new name and folder; the
    // old name and folder are arguments. The first flag only checks whether the move would be free
    // of conflicts, the second copies instead of moving.
    const std::string other = data_.path() + "\\Other";
    ASSERT_TRUE(KVutil_ensureDir(other.c_str()));
    KVprj* p = addProject("Piano", samples_);
    for (int key : {0, 60, 127})
        touch(KVutil_localPath(KVkey_samplePath(key, p, "Layer 1")), "sample");

    // A case-only rename moves the files: two names, two files on this platform.
    KVutil_copyText(p->name, "piano");
    // The check runs first and must not move anything, otherwise the real move on the next line
    // would find no sources and the listing could not show what it did.
    EXPECT_TRUE(KVprj_relocateKeySamples(p, "Piano", samples_.c_str(), true, false));
    EXPECT_TRUE(KVprj_relocateKeySamples(p, "Piano", samples_.c_str(), false, false));
    EXPECT_EQ(filesIn(samples_), (std::vector<std::string>{"piano - Layer 1 - 000 - c-2.wav",
                                                           "piano - Layer 1 - 060 - c3.wav",
                                                           "piano - Layer 1 - 127 - g8.wav"}));
    // Source and target the same file: nothing is lost.
    EXPECT_TRUE(KVprj_relocateKeySamples(p, "piano", samples_.c_str(), true, false));
    // The trailing slash spells the same folder differently. The source must still be recognised
    // as the target, since replacing a file by itself could delete the only copy.
    EXPECT_TRUE(KVprj_relocateKeySamples(p, "piano", (samples_ + "/").c_str(), false, false));
    EXPECT_EQ(filesIn(samples_).size(), 3u);
    EXPECT_EQ(kvReadFile(KVutil_localPath(KVkey_samplePath(60, p, "Layer 1"))), QByteArray("sample"));

    // Copy into another folder keeps the sources.
    KVutil_copyText(p->datapath, other.c_str());
    EXPECT_TRUE(KVprj_relocateKeySamples(p, "piano", samples_.c_str(), false, true));
    EXPECT_EQ(filesIn(samples_).size(), 3u);
    EXPECT_EQ(filesIn(other).size(), 3u);

    // A target that exists fails the check and is overwritten on the move;
    // moving into another folder removes the sources.
    touch(KVutil_localPath(KVkey_samplePathIn(other.c_str(), "Grand", "Layer 1", 60)), "old target");
    // The sources are still the "piano" files in samples_, while the target is now "Grand" in the
    // other folder, where only key 60 is occupied. That one conflict makes the check return false,
    // yet the real move goes ahead and puts "sample" in place of "old target".
    KVutil_copyText(p->name, "Grand");
    EXPECT_FALSE(KVprj_relocateKeySamples(p, "piano", samples_.c_str(), true, false));
    EXPECT_TRUE(KVprj_relocateKeySamples(p, "piano", samples_.c_str(), false, false));
    EXPECT_TRUE(filesIn(samples_).empty());
    EXPECT_EQ(kvReadFile(KVutil_localPath(KVkey_samplePath(60, p, "Layer 1"))), QByteArray("sample"));

    // Multisample rename in one folder.
    EXPECT_TRUE(KVmsl_relocateKeySamples("Grand", other.c_str(), "Soft", "Grand", other.c_str(), "Layer 1", false,
                                         false));
    // KVmsl_relocateKeySamples takes the target project name, folder and multisample first and the
    // source ones after them, so the call above turns "Layer 1" into "Soft".
    EXPECT_TRUE(KVutil_exists(KVkey_samplePathIn(other.c_str(), "Grand", "Soft", 127).c_str()));
    EXPECT_FALSE(KVutil_exists(KVkey_samplePathIn(other.c_str(), "Grand", "Layer 1", 127).c_str()));
}

TEST_F(KeyFiles, RelocationIsAllOrNothing)
{
    // A failure at the second key puts the first one back and keeps the target
    // it would have replaced. The failure: the target of key 61 already exists
    // and its name is so long that no spare name beside it can be made.
    const std::string longName(255 - std::string("P -  - 061 - c#3.wav").size(), 'x');
    // The fixed part of the name has 20 characters, so longName gets 235 and the target of key 61
    // is exactly 255 bytes long, the usual limit for one file name. Key 60 has the shorter note
    // "c3", so its target has 254 bytes and can be created first.
    const auto source = [&](int key) { return KVutil_localPath(KVkey_samplePathIn(samples_.c_str(), "P", "A", key)); };
    const auto target = [&](int key) {
        return KVutil_localPath(KVkey_samplePathIn(samples_.c_str(), "P", longName.c_str(), key));
    };
    touch(source(60), "sixty");
    touch(source(61), "sixty-one");
    touch(target(61), "old sixty-one");
    ASSERT_TRUE(KVutil_exists(target(61).c_str()));
    const std::vector<std::string> before = filesIn(samples_);

    // The buffer starts with old text, so the checks below can pass only if the call writes its
    // own message.
    char message[KV_MSG_SIZE] = "stale";
    EXPECT_FALSE(KVmsl_relocateKeySamples("P", samples_.c_str(), longName.c_str(), "P", samples_.c_str(), "A", false,
                                          false, message, sizeof message));
    // Key 60 had been moved before key 61 failed, so an unchanged listing means that it was moved
    // back under its old name.
    EXPECT_EQ(filesIn(samples_), before);
    EXPECT_EQ(kvReadFile(source(60)), QByteArray("sixty"));
    EXPECT_EQ(kvReadFile(target(61)), QByteArray("old sixty-one"));
    EXPECT_NE(std::string(message).find("could not be replaced"), std::string::npos) << message;
    EXPECT_NE(std::string(message).find(target(61)), std::string::npos) << message;

    // Copies are undone the same way: the second copy fails on the file-size
    // limit, the first copy goes again and the sources stay.
    for (const std::string& name : filesIn(samples_))
        KVutil_removeFile(KVutil_joinPath(samples_.c_str(), name.c_str()).c_str());
    // Key 10 has 5 bytes and fits below the limit of 4096; key 11 has 65536 bytes and does not.
    // The large source has to be written before the limit applies.
    touch(source(10), "small");
    ASSERT_TRUE(kvWriteFile(source(11), QByteArray(64 * 1024, 'b')));
    // Only key 11 has an earlier target. Undoing therefore has two parts: the new copy of key 10
    // disappears, and the replaced file of key 11 comes back with its old contents.
    touch(KVutil_localPath(KVkey_samplePathIn(samples_.c_str(), "P", "B", 11)), "replaced?");
    // Starting from true means that the false expected below can come only from the call inside
    // the limited section.
    bool copied = true;
    ASSERT_TRUE(kvWithFileSizeLimit(4096, [&] {
        copied = KVmsl_relocateKeySamples("P", samples_.c_str(), "B", "P", samples_.c_str(), "A", false, true,
                                          message, sizeof message);
    }));
    EXPECT_FALSE(copied);
    EXPECT_FALSE(std::string(message).empty());
    EXPECT_EQ(filesIn(samples_), (std::vector<std::string>{"P - A - 010 - a#-2.wav", "P - A - 011 - h-2.wav",
                                                           "P - B - 011 - h-2.wav"}));
    EXPECT_EQ(kvReadFile(KVutil_localPath(KVkey_samplePathIn(samples_.c_str(), "P", "B", 11))),
              QByteArray("replaced?"));

    // Without a failure the replaced targets and their spares are gone.
    EXPECT_TRUE(KVmsl_relocateKeySamples("P", samples_.c_str(), "B", "P", samples_.c_str(), "A", false, true, message,
                                         sizeof message));
    // The buffer still held the text of the failed copy, so success must clear it.
    EXPECT_STREQ(message, "");
    EXPECT_EQ(filesIn(samples_), (std::vector<std::string>{"P - A - 010 - a#-2.wav", "P - A - 011 - h-2.wav",
                                                           "P - B - 010 - a#-2.wav", "P - B - 011 - h-2.wav"}));
    EXPECT_EQ(kvReadFile(KVutil_localPath(KVkey_samplePathIn(samples_.c_str(), "P", "B", 11))).size(), 64 * 1024);
}

// A folder standing where a key's file would be: copying the multisample
// names it and why, copies nothing, and every source stays as it was; the
// key-file readers say the same rather than read a folder as a file.
TEST_F(KeyFiles, AFolderInAKeysPlaceIsNamedAndTheCopyKeepsEverything)
{
    KVprj* p = addProject("P", samples_);
    KVmsl* layer = KVmsl_current();
    const auto source = [&](int key) { return KVutil_localPath(KVkey_samplePath(key, p, "Layer 1")); };
    touch(source(10), "ten");
    // The folder gets the exact name of the sample of key 11. Keys 10 and 12 are ordinary files on
    // either side of it, so the test covers a key handled before the obstacle and one after it.
    ASSERT_TRUE(KVutil_makeDirectories(source(11).c_str()));
    // With a file inside, the folder cannot be removed or replaced without the test noticing.
    touch(source(11) + "/inside.txt", "kept");
    touch(source(12), "twelve");
    const std::vector<std::string> before = filesIn(samples_);

    char message[KV_MSG_SIZE] = "";
    EXPECT_FALSE(KVmsl_copyKeySampleFiles(p, layer, "Copy", message, sizeof message));
    // The message shows the path as KVkey_samplePath builds it, before any conversion to the local
    // form.
    EXPECT_EQ(std::string(message), "Could not read the file \"" + KVkey_samplePath(11, p, "Layer 1") +
                                        "\": it is a folder, not a file");
    EXPECT_EQ(filesIn(samples_), before) << "nothing copied, nothing lost";
    EXPECT_EQ(kvReadFile(source(10)), QByteArray("ten"));
    EXPECT_EQ(kvReadFile(source(12)), QByteArray("twelve"));
    EXPECT_EQ(kvReadFile(source(11) + "/inside.txt"), QByteArray("kept"));

    // A copy with silence around, and the key readers, refuse it the same way.
    EXPECT_FALSE(KVkey_copySampleFile(KVkey_samplePath(11, p, "Layer 1").c_str(),
                                      KVkey_samplePath(11, p, "Copy").c_str(), 100, 100, false, message));
    EXPECT_NE(std::string(message).find("it is a folder, not a file"), std::string::npos) << message;
    // The reader returns 0 on failure and accepts null for the loop and unity values that the
    // caller does not need.
    KVwaveformat format{};
    int32_t frames = 0;
    EXPECT_EQ(KVwav_readInfo(KVkey_samplePath(11, p, "Layer 1").c_str(), &format, nullptr, nullptr, nullptr,
                             &frames, message),
              0);
    EXPECT_NE(std::string(message).find("it is a folder, not a file"), std::string::npos) << message;
    EXPECT_EQ(filesIn(samples_), before);
}

TEST_F(KeyFiles, RenamesMoveTheFilesWithTheName)
{
    KVprj* p = addProject("Piano", samples_);
    KVmsl* layer = KVmsl_current();
    for (int key : {0, 60})
        touch(KVutil_localPath(KVkey_samplePath(key, p, "Layer 1")), "sample");
    touch(KVutil_localPath(samples_ + "\\Piano.KVprj"), "project");

    char message[KV_MSG_SIZE];
    EXPECT_FALSE(KVprj_renameReplacesFiles(p, "Grand"));
    // KVprj_rename sets the project's name itself, unlike KVprj_relocateKeySamples, which expects
    // the caller to have set it already. It takes the project file along with the key samples.
    ASSERT_TRUE(KVprj_rename(p, "Grand", message, sizeof message)) << message;
    EXPECT_STREQ(p->name, "Grand");
    EXPECT_EQ(filesIn(samples_), (std::vector<std::string>{"Grand - Layer 1 - 000 - c-2.wav",
                                                           "Grand - Layer 1 - 060 - c3.wav", "Grand.KVprj"}));

    // Two spellings of one file name: nothing moves, nothing is asked.
    ASSERT_TRUE(KVprj_rename(p, "a/b", message, sizeof message));
    const std::vector<std::string> spelled = filesIn(samples_);
    // Both "a/b" and "a:b" become "a_b" on disk. The files that exist under the new name are the
    // project's own, so they must not be reported as files to be replaced.
    EXPECT_FALSE(KVprj_renameReplacesFiles(p, "a:b"));
    ASSERT_TRUE(KVprj_rename(p, "a:b", message, sizeof message));
    EXPECT_EQ(filesIn(samples_), spelled);
    // The project file comes last in the list because a space, as in "a_b - Layer 1", sorts before
    // a dot.
    EXPECT_EQ(spelled.back(), "a_b.KVprj");

    // Names that cannot be file names are refused and change nothing.
    for (const char* bad : {"", ".", ".."}) {
        // The message is compared for the project rename; the multisample rename and copy must
        // refuse the same names. The checks after the loop show that the name and the files are
        // untouched.
        EXPECT_FALSE(KVprj_rename(p, bad, message, sizeof message)) << bad;
        EXPECT_EQ(std::string(message), "The name \"" + std::string(bad) + "\" cannot be used as a file name.");
        EXPECT_FALSE(KVmsl_rename(p, layer, bad, message, sizeof message)) << bad;
        EXPECT_FALSE(KVmsl_copyKeySampleFiles(p, layer, bad, message, sizeof message)) << bad;
    }
    EXPECT_STREQ(p->name, "a:b");
    EXPECT_EQ(filesIn(samples_), spelled);

    // A multisample rename moves its keys only; a copy keeps the sources.
    ASSERT_TRUE(KVmsl_rename(p, layer, "Soft", message, sizeof message));
    EXPECT_TRUE(KVutil_exists(KVkey_samplePath(60, p, "Soft").c_str()));
    EXPECT_FALSE(KVutil_exists(KVkey_samplePath(60, p, "Layer 1").c_str()));
    EXPECT_FALSE(KVmsl_renameReplacesFiles(p, layer, "Hard"));
    // The source names come from the layer's current name, which the rename above changed to
    // "Soft". After this copy the "Hard" files exist, so the same question that was answered with
    // false before now gives true.
    ASSERT_TRUE(KVmsl_copyKeySampleFiles(p, layer, "Hard", message, sizeof message));
    EXPECT_TRUE(KVmsl_renameReplacesFiles(p, layer, "Hard"));
    EXPECT_EQ(kvReadFile(KVutil_localPath(KVkey_samplePath(0, p, "Hard"))), QByteArray("sample"));
    EXPECT_TRUE(KVutil_exists(KVkey_samplePath(0, p, "Soft").c_str()));

    // A project rename that would replace a key sample of the new name says so.
    touch(KVutil_localPath(KVkey_samplePathIn(samples_.c_str(), "New", "Soft", 60)), "other");
    // The conflict needs the same multisample and key: "New - Soft - 060" is where key 60 of
    // "Soft" would go if the project were called "New".
    EXPECT_TRUE(KVprj_renameReplacesFiles(p, "New"));
}

TEST_F(KeyFiles, UniqueMultisampleNamesAreExact)
{
    addProject("Piano", samples_);
    KVmsl_create();
    KVutil_copyText(KVmsl_current()->name, "layer 1-1"); // another spelling: free
    // "Layer 1" is taken, so a counter is added. "layer 1-1" does not block "Layer 1-1" because
    // multisample names are compared with their case; project names, tested further down, are not.
    EXPECT_EQ(KVmsl_uniqueName("Layer 1"), "Layer 1-1");
    KVutil_copyText(KVmsl_current()->name, "Layer 1-1");
    EXPECT_EQ(KVmsl_uniqueName("Layer 1"), "Layer 1-2");
    // A counter already at the end is raised rather than extended, so the result is "Layer 1-2"
    // and not "Layer 1-1-1".
    EXPECT_EQ(KVmsl_uniqueName("Layer 1-1"), "Layer 1-2");
    EXPECT_EQ(KVmsl_uniqueName("Soft"), "Soft");
    KVutil_copyText(KVmsl_current()->name, "Piano-");  // a trailing hyphen is no counter
    EXPECT_EQ(KVmsl_uniqueName("Piano-"), "Piano--1");
}

TEST_F(KeyFiles, ProjectFileNamesAndUniqueNames)
{
    KVprj* p = addProject("Piano", samples_);
    touch(KVutil_localPath(samples_ + "\\Piano.KVprj"), "project");
    EXPECT_TRUE(KVprj_fileExists("Piano"));
    EXPECT_FALSE(KVprj_fileExists("piano"));
    KVutil_copyText(p->name, "piano");
    // The project already has its new name and the argument is the old one, so the file goes from
    // "Piano.KVprj" to "piano.KVprj".
    EXPECT_TRUE(KVprj_renameFile(p, "Piano"));
    EXPECT_EQ(filesIn(samples_), std::vector<std::string>{"piano.KVprj"});
    // Once saved, the project file lies in the project's folder.
    const std::string folder = data_.path() + "\\Projects";
    ASSERT_TRUE(KVutil_ensureDir(folder.c_str()));
    // Until here the folder was not set and the project file was looked for in the data path. Once
    // it is set it takes precedence, so the rename below works in Projects.
    KVutil_copyText(p->folder, folder.c_str());
    touch(KVutil_localPath(folder + "\\piano.KVprj"), "saved");
    KVutil_copyText(p->name, "Grand");
    EXPECT_TRUE(KVprj_renameFile(p, "piano"));
    EXPECT_EQ(filesIn(folder), std::vector<std::string>{"Grand.KVprj"});
    EXPECT_TRUE(KVprj_fileExists("Grand"));

    KVutil_copyText(p->name, "Piano");
    EXPECT_EQ(KVprj_uniqueName("Organ"), "Organ");
    EXPECT_EQ(KVprj_uniqueName("Piano"), "Piano-1");
    KVprj_create();
    KVutil_copyText(KVprj_current()->name, "piano-1"); // taken, ignoring case
    EXPECT_EQ(KVprj_uniqueName("Piano"), "Piano-2");
    KVutil_copyText(KVprj_current()->name, "Piano-3");
    // Counting goes on from the number in the given name: "Piano-3" leads to "Piano-4" although
    // "Piano-1" and "Piano-2" are free at this point.
    EXPECT_EQ(KVprj_uniqueName("Piano-3"), "Piano-4");
    KVutil_copyText(KVprj_current()->name, "Piano-x");
    // "-x" is not a number, so it stays part of the name and a new counter follows it.
    EXPECT_EQ(KVprj_uniqueName("Piano-x"), "Piano-x-1");
    for (int i = 1; i <= 20; ++i) {
        KVprj_create();
        KVutil_formatText(KVprj_current()->name, KV_NAME_SIZE, "Piano-%d", i);
    }
    // From the bare name the search tries the counters from 1, finds 1 to 20 taken and gives up
    // with an empty string, which callers must expect. From "Piano-5" it starts at 6 and so still
    // reaches the free 21.
    EXPECT_EQ(KVprj_uniqueName("Piano"), "");
    EXPECT_EQ(KVprj_uniqueName("Piano-5"), "Piano-21");

    KVutil_makeDir(QDir(QString::fromStdString(KVutil_localPath(data_.path() + "\\A\\B"))));
    EXPECT_FALSE(KVutil_exists((data_.path() + "\\A").c_str())); // the parent must exist
    KVutil_makeDir(QDir(QString::fromStdString(KVutil_localPath(data_.path() + "\\A"))));
    EXPECT_TRUE(KVutil_isDirectory((data_.path() + "\\A").c_str()));
}

// Frames and sample format of a WAV file as sox reads it.
std::string soxInfo(const std::string& path)
{
    // One process object serves all three queries, so each must have finished before the next
    // start. If soxi cannot run, the outputs are empty and the result matches none of the expected
    // texts, so the test fails instead of passing unnoticed.
    QProcess soxi;
    soxi.start("soxi", {"-s", QString::fromStdString(path)});
    soxi.waitForFinished();
    QString frames = QString::fromUtf8(soxi.readAllStandardOutput()).trimmed();
    soxi.start("soxi", {"-b", QString::fromStdString(path)});
    soxi.waitForFinished();
    const QString bits = QString::fromUtf8(soxi.readAllStandardOutput()).trimmed();
    soxi.start("soxi", {"-c", QString::fromStdString(path)});
    soxi.waitForFinished();
    const QString channels = QString::fromUtf8(soxi.readAllStandardOutput()).trimmed();
    return (frames + " " + bits + " " + channels).toStdString();
}

TEST_F(KeyFiles, CopyWithSilence)
{
    struct Case {
        const char* format;
        int before;
        int after;
        int blockAlign;
        uint8_t silence;
        const char* soxi;
    };
    // Each source has 100 frames, so the expected frame counts are 4096 + 100 + 256 = 4452, 10 +
    // 100 = 110 and 100 + 7 = 107. Silence is 128 for 8 bits because such WAV samples are unsigned
    // with their middle there; wider samples are signed and use 0.
    const Case cases[] = {
        {"44.1KHz, Stereo, 16bit", 4096, 256, 4, 0, "4452 16 2"},
        {"44.1KHz, Mono, 8bit", 10, 0, 1, 128, "110 8 1"},
        {"48KHz, Stereo, 24bit", 0, 7, 6, 0, "107 24 2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        KVwaveformat format;
        KVwav_formatFromName(c.format, &format);
        std::vector<uint8_t> audio(static_cast<size_t>(100 * c.blockAlign));
        // The pattern never contains the silence value of its case: it runs from 1 to 200 where
        // silence is 0, and only from 1 to 100 in the 100 bytes of the 8-bit case, where silence
        // is 128. A shifted copy therefore shows up.
        for (size_t i = 0; i < audio.size(); ++i)
            audio[i] = static_cast<uint8_t>(1 + i % 200);
        const std::string source = samples_ + "\\source.wav";
        const std::string target = samples_ + "\\sub\\target.wav";
        ASSERT_TRUE(KVutil_ensureDir((samples_ + "\\sub").c_str()));
        uint8_t smpl[KV_SMPL_CHUNK_SIZE];
        // The source gets a sampler chunk so that the unity value of -1 read from the target below
        // proves that the chunk was dropped.
        KVwav_initSmplChunk(smpl, &format, 60, 10, 50);
        ASSERT_EQ(KVwav_writeFile(source.c_str(), &format, audio.data(), static_cast<uint32_t>(audio.size()), smpl,
                                  KV_SMPL_CHUNK_SIZE, nullptr, 0, message_),
                  1)
            << message_;
        // The previous round leaves its target behind under the same name.
        KVutil_removeFile(target.c_str());

        ASSERT_TRUE(KVkey_copySampleFile(source.c_str(), target.c_str(), c.before, c.after, false, message_))
            << message_;
        EXPECT_EQ(soxInfo(KVutil_localPath(target)), c.soxi);
        KVwaveformat read;
        uint8_t* data = nullptr;
        int32_t bytes = 0;
        ASSERT_EQ(KVwav_readData(target.c_str(), &read, &data, &bytes, message_), 1) << message_;
        // Silence is given in frames and the size in bytes, hence the factor blockAlign: the first
        // case gives 400 + 4352 * 4 = 17808 bytes, of which the first 16384 are silence.
        ASSERT_EQ(bytes, static_cast<int32_t>(audio.size()) + (c.before + c.after) * c.blockAlign);
        const size_t head = static_cast<size_t>(c.before * c.blockAlign);
        for (size_t i = 0; i < head; ++i)
            ASSERT_EQ(data[i], c.silence) << i;
        EXPECT_EQ(std::memcmp(data + head, audio.data(), audio.size()), 0);
        for (size_t i = head + audio.size(); i < static_cast<size_t>(bytes); ++i)
            ASSERT_EQ(data[i], c.silence) << i;
        // KVwav_readData hands over the buffer, and the caller has to free it.
        KVutil_freeAndNull(&data);
        // No sampler chunk is carried over with the silence.
        KVwaveformat info;
        int32_t loopStart, loopEnd, unity, frames;
        ASSERT_EQ(KVwav_readInfo(target.c_str(), &info, &loopStart, &loopEnd, &unity, &frames, message_), 1);
        EXPECT_EQ(unity, -1);

        // Keep-existing leaves the target byte for byte; a plain copy copies whole.
        const QByteArray padded = kvReadFile(KVutil_localPath(target));
        // With the keep-existing flag set, a target that is already there makes the copy return
        // false, with or without silence to add.
        EXPECT_FALSE(KVkey_copySampleFile(source.c_str(), target.c_str(), c.before, c.after, true, message_));
        EXPECT_FALSE(KVkey_copySampleFile(source.c_str(), target.c_str(), 0, 0, true, message_));
        EXPECT_EQ(kvReadFile(KVutil_localPath(target)), padded);
        // Without silence the whole file is copied, so the sampler chunk stays and the bytes equal
        // the source.
        EXPECT_TRUE(KVkey_copySampleFile(source.c_str(), target.c_str(), 0, 0, false, message_)) << message_;
        EXPECT_EQ(kvReadFile(KVutil_localPath(target)), kvReadFile(KVutil_localPath(source)));
    }
    EXPECT_FALSE(KVkey_copySampleFile((samples_ + "\\none.wav").c_str(), (samples_ + "\\t.wav").c_str(), 5, 5,
                                      false, message_));
    EXPECT_STRNE(message_, "");
}

} // namespace
