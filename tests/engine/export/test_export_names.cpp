// The export settings word, name templates and the level rule across layers.
#include "kv_export.h"

#include "kv_records.h"
#include "kv_util.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace {

// The project is zeroed C memory, so whatever the constructor does not set stays zero. It comes
// from calloc and must therefore be released with free, not delete.
struct TemplateProject {
    std::unique_ptr<KVprj, void (*)(void*)> project{static_cast<KVprj*>(std::calloc(1, sizeof(KVprj))), std::free};
    TemplateProject()
    {
        KVutil_copyText(project->name, "Piano");
        // With 128 layers, index 127 is the last valid one, which the three-digit layer case uses.
        project->multisampleCount = 128;
        // Every key of every layer is initialised with its own number; the default name Noname
        // that the tests expect comes from here. Only layers 0 and 12 get layer names.
        for (int m = 0; m < KV_MAX_MULTISAMPLES; ++m)
            for (int k = 0; k < KV_KEYS; ++k)
                KVkey_initNew(&project->multisamples[m].keys[k], k);
        KVutil_copyText(project->multisamples[0].name, "Soft");
        KVutil_copyText(project->multisamples[12].name, "Loud");
    }
};

} // namespace

TEST(ExportNames, TemplateExpansion)
{
    TemplateProject t;
    // Layer indexes are padded to two digits and grow to three when needed, key numbers are padded
    // to three. Note names count octaves from -2: key 60 is 60 / 12 - 2 = 3, so c3, and key 1 is
    // c#-2. Text that is not a known token is copied as it stands.
    struct Case {
        int multisample;
        int key;
        const char* nameTemplate;
        const char* expected;
    } cases[] = {
        {0, 60, KV_EXPORT_LONG_TEMPLATE, "Piano-00-Soft-060-Noname-c3"},
        {12, 9, KV_EXPORT_SHORT_TEMPLATE, "noname-12-009"},
        {127, 0, "<#msi#>", "127"},
        {0, 1, "<#n#>", "c#-2"},
        {0, 83, "<#kn#><#mn#>", "Noname083"},
        {12, 60, "<#kn#>-<#msi#>-<#mn#>", "Noname-12-060"},
        {0, 60, "<<#mn#>", "<060"},                    // a doubled bracket stays
        {0, 60, "<#MN#>", "<#MN#>"},                   // tokens are case-sensitive
        {0, 60, "<#mn", "<#mn"},                       // no closing bracket
        {0, 60, "Flute", "Flute"},                     // no token: the same for every key
        {0, 60, "<#prj#><#ms#><#prj#>", "PianoSoftPiano"},
        {0, 60, "", ""},
        // Names become file names: separators and control characters go.
        {0, 60, "a/b\\c:d\te", "a_b_c_d_e"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(KVexport_expandNameTemplate(t.project.get(), c.multisample, c.key, c.nameTemplate), c.expected)
            << c.nameTemplate;
}

// Two steps are checked: expansion turns separators into underscores, so a name stays a single
// path component, and KVexport_fileName then refuses results that still cannot be a file name.
TEST(ExportNames, NamesFromRecordsCannotLeaveTheFolder)
{
    TemplateProject t;
    KVutil_copyText(t.project->name, "..\\..\\x");
    KVutil_copyText(t.project->multisamples[0].keys[60].name, "..");
    EXPECT_EQ(KVexport_expandNameTemplate(t.project.get(), 0, 60, "<#prj#>"), ".._.._x");
    std::string name;
    char message[KV_MSG_SIZE];
    // Expansion leaves ".." alone because it holds no separator, so the refusal has to come from
    // KVexport_fileName. The caller's prefix opens the message, which names the key and the layer.
    EXPECT_FALSE(KVexport_fileName(t.project.get(), 0, 60, "<#kn#>", "W():\n\n", &name, message));
    EXPECT_STREQ(message,
                 "W():\n\nThe naming scheme gives the file name \"..\" for Key 60 of the Multi-Sample \"Soft\", "
                 "which cannot be used.\nPlease change the naming scheme.");
    // An empty result is refused as well, while three dots pass below: dots alone do not make a
    // name unusable.
    EXPECT_FALSE(KVexport_fileName(t.project.get(), 0, 60, "", "", &name, message));
    EXPECT_TRUE(KVexport_fileName(t.project.get(), 0, 60, "<#kn#>.", "", &name, message));
    EXPECT_EQ(name, "...");

    // A long template and long names are bounded by nothing but memory.
    std::string longTemplate;
    for (int i = 0; i < 100; ++i)
        longTemplate += "<#prj#><#ms#>";
    // The project name keeps its 7 characters because each separator is replaced by one
    // underscore. With the 4 of Soft, 100 repeats give 1100 characters.
    EXPECT_EQ(KVexport_expandNameTemplate(t.project.get(), 0, 60, longTemplate.c_str()).size(), 100u * (7 + 4));

    // The separator is added only when the folder does not already end in one.
    EXPECT_EQ(KVexport_filePath("out\\set", "a", ".wav"), "out\\set\\a.wav");
    EXPECT_EQ(KVexport_filePath("out\\set\\", "a", ".wav"), "out\\set\\a.wav");
}

TEST(ExportSettingsWord, Decoding)
{
    // The channelChoice and options fields hold the word's own bits, still in place, while rate,
    // bits and channels are the decoded results. So 0x30000 comes back whole as the choice
    // although the channel count falls back to that of the key.
    struct Case {
        ExportSettings word;
        uint32_t rate;
        int bits;
        int channels;
        int32_t channelChoice;
        int32_t options;
        bool levels;
        bool trim;
        bool loops;
    } cases[] = {
        // A fresh dialog word: everything "same", HQ on, levels on, trim on, loops.
        {0xA6010101u, 48000, 24, 2, 0x10000, 0x6000000, true, true, true},
        {0x01 | 0x100 | 0x10000, 48000, 24, 2, 0x10000, 0, false, false, false},
        {0x00, 48000, 24, 2, 0, 0, false, false, false},
        {0x03, 48000, 24, 2, 0, 0, false, false, false}, // two rate bits keep the rate
        {0x02 | 0x200 | 0x80000, 11025, 8, 1, 0x80000, 0, false, false, false},
        {0x04 | 0x400 | 0x100000, 22050, 16, 1, 0x100000, 0, false, false, false},
        {0x08 | 0x800 | 0x40000, 44100, 24, 1, 0x40000, 0, false, false, false},
        {0x10 | 0x300 | 0x20000, 48000, 24, 2, 0x20000, 0, false, false, false}, // depth 0x300 keeps
        {0x20 | 0x20000 | 0x2000000, 96000, 24, 2, 0x20000, 0x2000000, false, false, false},
        {0x40 | 0x30000, 192000, 24, 2, 0x30000, 0, false, false, false}, // two channel bits keep
        {0x30000000u, 48000, 24, 2, 0, 0, false, false, false},           // levels on and off: off
        {0x20000000u, 48000, 24, 2, 0, 0, true, false, false},
        {0xC0000000u, 48000, 24, 2, 0, 0, false, false, false},           // trim on and off: off
        {0x80000000u, 48000, 24, 2, 0, 0, false, true, false},
    };
    // The source the "same" and fallback rows return to: 48000 Hz, 24 bit, stereo. Its block size
    // is 2 * 24 / 8 = 6 bytes and its byte rate 48000 * 6 = 288000.
    const KVwaveformat key{1, 2, 48000, 288000, 6, 24, 0};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.word);
        EXPECT_EQ(KVexport_targetRate(c.word, 48000), c.rate);
        EXPECT_EQ(KVexport_targetBits(c.word, 24), c.bits);
        EXPECT_EQ(KVexport_targetChannels(c.word, 2), c.channels);
        EXPECT_EQ(KVexport_channelChoice(c.word), c.channelChoice);
        EXPECT_EQ(KVexport_optionField(c.word), c.options);
        EXPECT_EQ(KVexport_adjustsLevels(c.word), c.levels);
        EXPECT_EQ(KVexport_removesAfterLoopOut(c.word), c.trim);
        EXPECT_EQ(KVexport_onlyLoops(c.word), c.loops);
        // The combined format must agree with the single decoders, and its block size must follow
        // the new depth and channels: 8 bit mono gives 1 byte, 24 bit stereo gives 6.
        const KVwaveformat target = KVexport_targetFormat(c.word, key);
        EXPECT_EQ(target.nSamplesPerSec, c.rate);
        EXPECT_EQ(target.wBitsPerSample, c.bits);
        EXPECT_EQ(target.nChannels, c.channels);
        EXPECT_EQ(target.nBlockAlign, c.channels * c.bits / 8);
    }
    // A depth the format imposes wins over the word.
    EXPECT_EQ(KVexport_targetFormat(0x800, key, 16).wBitsPerSample, 16);
}

TEST(ExportLevels, ReferenceLayerRule)
{
    TemplateProject t;
    KVprj* p = t.project.get();
    // Layers 0..2 with upper velocities 63, 127, 127: layer 1 is the reference
    // (the first of equals).
    p->multisamples[0].mappingsettings.range_end = 63;
    p->multisamples[1].mappingsettings.range_end = 127;
    p->multisamples[2].mappingsettings.range_end = 127;
    const std::vector<int> list = {0, 1, 2};
    // Levels and factors are flat arrays with KV_KEYS entries per layer, indexed by position in
    // the list. Here positions and layer numbers coincide.
    auto at = [](int position, int key) { return static_cast<size_t>(position * KV_KEYS + key); };

    // -1 marks a key that was not analysed, which differs from 0.0, a key analysed as silent. Both
    // end with factor 1, and for the silent one this also avoids a division by zero.
    std::vector<double> levels(3 * KV_KEYS, -1.0);
    levels[at(0, 60)] = 0.25;
    levels[at(0, 62)] = 0.0; // silent key: stays
    levels[at(1, 60)] = 0.4;
    levels[at(1, 62)] = 0.5;
    levels[at(2, 60)] = 0.1;
    std::vector<double> factors;
    KVexport_levelFactors(p, list, levels, &factors);
    EXPECT_DOUBLE_EQ(factors[at(0, 60)], 2.0);
    EXPECT_DOUBLE_EQ(factors[at(0, 62)], 1.0);
    EXPECT_DOUBLE_EQ(factors[at(0, 61)], 1.0); // not analysed
    EXPECT_DOUBLE_EQ(factors[at(1, 60)], 1.0); // the reference stays
    EXPECT_DOUBLE_EQ(factors[at(1, 62)], 1.0);
    EXPECT_DOUBLE_EQ(factors[at(2, 60)], 5.0);

    // A silent reference scales nothing (it would scale the others to silence).
    levels[at(1, 60)] = 0.0;
    levels[at(1, 62)] = 0.0;
    // Layers 0 and 2 still have levels, yet neither takes over as reference, since velocity picks
    // the layer and not loudness. The factors vector is reused, so the 2 and 5 from the first call
    // must be overwritten.
    KVexport_levelFactors(p, list, levels, &factors);
    for (double f : factors)
        EXPECT_DOUBLE_EQ(f, 1.0);

    // Nothing analysed: no reference.
    KVexport_levelFactors(p, list, std::vector<double>(3 * KV_KEYS, -1.0), &factors);
    for (double f : factors)
        EXPECT_DOUBLE_EQ(f, 1.0);
}
