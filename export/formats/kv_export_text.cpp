// The SFZ definition text and the HALion mapping text.
#include "kv_export_formats.h"

#include "kv_keyfiles.h"
#include "kv_util.h"

#include <charconv>
#include <cmath>

namespace {

// A record name field, which a file may have left without its terminator.
std::string fieldText(const char* text, size_t size)
{
    return std::string(text, KVutil_textLength(text, size));
}

std::string number(long value)
{
    return std::to_string(value);
}

std::string threeDigits(int value)
{
    // Pads but does not cut: 7 becomes "007" and 1234 stays as it is. The buffer has room for any
    // int.
    char text[16];
    KVutil_formatText(text, sizeof text, "%03d", value);
    return text;
}

// A name on one line of a line-based text.
std::string withoutLineBreaks(std::string text)
{
    std::string out;
    for (char c : text)
        if (c != '\r' && c != '\n')
            out += c;
    return out;
}

// Six decimals, whatever the locale.
std::string fixed6(double value)
{
    char text[64];
    // to_chars writes no terminator, so the end of the text has to come from r.ptr.
    const std::to_chars_result r = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 6);
    return std::string(text, r.ptr);
}

} // namespace

// ---------------------------------------------------------------------------
// SFZ.

std::string KVsfz_heading()
{
    const std::string rule = "//" + std::string(83, '-') + "\r\n";
    return rule + "// sfz Definition File\r\n" + "// \r\n" +
           "// this file was created with Orvanta's Kestrelvane\xCE\xA0Version 6.01\r\n" +
           "// for Cakewalk's virtual sampler \"Dimension\".\r\n" + rule;
}

std::string KVsfz_group(const KVmsl* multisample)
{
    // The name stands in a "//" comment. A line break in it would end the comment and let the rest
    // be read as definitions.
    std::string text = "\r\n\r\n<group> // parameters for the multi-sample \"" +
                       withoutLineBreaks(fieldText(multisample->name, sizeof multisample->name)) + "\"\r\n";
    const KVmappingsettings& mapping = multisample->mappingsettings;
    // For other mapTo values no velocity range is written, and the group keeps the SFZ default of
    // all velocities.
    if (mapping.mapTo == 0)
        text += "lovel=" + number(mapping.range_start) + "\r\nhivel=" + number(mapping.range_end) + "\r\n";
    return text + "\r\n";
}

std::string KVsfz_sampleName(const char* baseName, int multisample, int key)
{
    // Base name "Piano", multisample 2 and key 60 give "Piano-002-060-", then the note name and
    // ".wav". The two numbers keep the samples of one export apart.
    return KVutil_fileNamePart(baseName) + "-" + threeDigits(multisample) + "-" + threeDigits(key) + "-" +
           KVkey_noteName(key) + ".wav";
}

std::string KVsfz_region(int key, int lowKey, int highKey, const std::string& sampleName)
{
    // The sample name comes last because it may contain spaces and then simply runs to the end of
    // the line.
    return "<region> trigger=attack  pitch_keycenter=" + number(key) + " lokey=" + number(lowKey) +
           " hikey=" + number(highKey) + " sample=" + withoutLineBreaks(sampleName) + "\r\n";
}

// ---------------------------------------------------------------------------
// HALion.

const char* const KV_HALION_HEAD = "<?xml version=\"1.0\"?><vst-xml version=\"1.0\">\r\n";
// Closes a folder element that the head does not open, so the opening tag must be written between
// head and regions.
const char* const KV_HALION_TAIL = "</folder>\r\n</vst-xml>";

std::string KVexport_xmlText(const std::string& text)
{
    // Building a second string in one pass keeps the "&" of an inserted entity from being escaped
    // again: "A&B" becomes "A&amp;B".
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default: out += c;
        }
    }
    return out;
}

std::string KVhalion_sampleName(const char* baseName, const char* projectName, const char* multisampleName,
                                int key)
{
    // Each name is cleaned by itself, before the " - " separators are put between them.
    return KVutil_fileNamePart(baseName) + " - " + KVutil_fileNamePart(projectName) + " - " +
           KVutil_fileNamePart(multisampleName) + " - " + threeDigits(key) + " - " + KVkey_noteName(key) + ".wav";
}

std::string KVhalion_region(const KVhalionRegion& r)
{
    std::string text = "\r\n<region id=\"" + number(r.id) + "\" name=\"NoteOn_" + threeDigits(r.multisample) + "_" +
                       threeDigits(r.key) + "\">\r\n";
    // Escaped here, so r.fileName must be the plain name; text escaped beforehand would turn
    // "&amp;" into "&amp;amp;".
    text += "<filename>" + KVexport_xmlText(r.fileName) + "</filename>\r\n";
    text += "<start>0</start>\r\n";
    text += "<end>" + number(r.frames) + "</end>\r\n";
    text += "<startKey>" + number(r.lowKey) + "</startKey>\r\n";
    text += "<endKey>" + number(r.highKey) + "</endKey>\r\n";
    if (r.velocity) {
        text += "<startVelocity>" + number(r.lowVelocity) + "</startVelocity>\r\n";
        text += "<endVelocity>" + number(r.highVelocity) + "</endVelocity>\r\n";
    }
    // Equal temperament around key 69 at 440 Hz: key 60 is 9 semitones lower and gives 261.625565.
    // Dividing by 12.0 rather than 12 keeps the fraction of an octave.
    text += "<pitch>" + fixed6(440.0 * std::pow(2.0, (r.key - 69) / 12.0)) + "</pitch>\r\n";
    if (r.loop) {
        text += "<loop type=\"sustain\" mode=\"continuous\">\r\n";
        text += "<start>" + number(r.loopStart) + "</start>\r\n";
        text += "<end>" + number(r.loopEnd) + "</end>\r\n";
        text += "<fade>0</fade>\r\n";
        text += "</loop>\r\n";
    }
    return text + "</region>\r\n";
}
