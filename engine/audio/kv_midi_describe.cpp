// The MIDI monitor's one-line description of a message.
#include "kv_midi.h"

#include <cstdio>

namespace {

// Only the 0xB0 case calls this, with controllers from 121 up. The value matters for 122 alone,
// where any nonzero value reads as on. Data bytes are not masked to seven bits, so a controller
// above 127 gets the empty text and the description is then just the channel suffix.
const char* controlModeText(unsigned controller, unsigned value)
{
    switch (controller) {
    case 121: return "chnl mode msg: reset all controllers";
    case 122: return value ? "chnl mode msg: local control on" : "chnl mode msg: local control off";
    case 123: return "chnl mode msg: all notes off";
    case 124: return "chnl mode msg: omni mode off";
    case 125: return "chnl mode msg: omni mode on";
    case 126: return "chnl mode msg: mono mode on";
    case 127: return "chnl mode msg: poly mode on";
    default: return "";
    }
}

// Reached for 0xF1 to 0xF7 only; 0xF0 is left to the 'unknown' text of the caller.
const char* commonText(unsigned status)
{
    switch (status) {
    case 0xF1: return "common msg: MTC quarter-frame";
    case 0xF2: return "common msg: song position pointer";
    case 0xF3: return "common msg: song select";
    case 0xF6: return "common msg: tune request";
    case 0xF7: return "common msg: end of exclusive";
    default: return "common msg: undefined"; // 0xF4, 0xF5
    }
}

const char* realTimeText(unsigned status)
{
    switch (status) {
    case 0xF8: return "real-time msg: timing clock";
    case 0xFA: return "real-time msg: start";
    case 0xFB: return "real-time msg: continue";
    case 0xFC: return "real-time msg: stop";
    case 0xFE: return "real-time msg: active sensing";
    case 0xFF: return "real-time msg: system reset";
    default: return "real-time msg: undefined"; // 0xF9, 0xFD
    }
}

} // namespace

// The status byte picks the text, and the channel suffix is appended to it whatever the kind. For
// example, 0x93 60 100 gives "note 60 on, vel=100 channel=4".
std::string KVmidi_describeMessage(const std::vector<unsigned char>& message)
{
    // Bytes the message does not have count as 0: the peer is not trusted.
    const unsigned status = message.size() > 0 ? message[0] : 0;
    const unsigned b1 = message.size() > 1 ? message[1] : 0;
    const unsigned b2 = message.size() > 2 ? message[2] : 0;

    char text[96];
    if (status >= 0x80 && status < 0xF0) {
        switch (status & 0xF0) {
        case 0x80: std::snprintf(text, sizeof text, "note %u off, vel=%u", b1, b2); break;
        case 0x90:
            // A note-on with velocity 0 acts as a note-off in MIDI, so it gets a text of its own.
            if (b2)
                std::snprintf(text, sizeof text, "note %u on, vel=%u", b1, b2);
            else
                std::snprintf(text, sizeof text, "note %u on, vel=0 (=off)", b1);
            break;
        case 0xA0: std::snprintf(text, sizeof text, "after touch, n=%u, p=%u", b1, b2); break;
        case 0xB0:
            // Controllers 32 to 63 carry the low bits of controllers 0 to 31, hence the
            // subtraction: controller 39 is shown as the LSB for Ctrl7.
            if (b1 < 32)
                std::snprintf(text, sizeof text, "Control %u: MSB=%u", b1, b2);
            else if (b1 < 64)
                std::snprintf(text, sizeof text, "Control %u: LSB(for Ctrl%u)=%u", b1, b1 - 32, b2);
            else if (b1 < 121)
                std::snprintf(text, sizeof text, "control %u: value=%u", b1, b2);
            else
                std::snprintf(text, sizeof text, "%s", controlModeText(b1, b2));
            break;
        case 0xC0: std::snprintf(text, sizeof text, "program change: ID=%u", b1); break;
        case 0xD0: std::snprintf(text, sizeof text, "channel pressure = %u", b1); break;
        // Only 0xE0 is left here, since the outer test limits the status to 0x80 to 0xEF.
        default: std::snprintf(text, sizeof text, "pitch bend: LSB=%u MSB=%u", b1, b2); break;
        }
    } else if (status >= 0xF1 && status <= 0xF7) {
        std::snprintf(text, sizeof text, "%s", commonText(status));
    } else if (status >= 0xF8 && b1 == 0 && b2 == 0) {
        // Missing bytes read as 0, so a one-byte clock passes this test, while one followed by
        // nonzero data falls through to 'unknown'.
        std::snprintf(text, sizeof text, "%s", realTimeText(status));
    } else {
        // Also takes an empty message, whose status reads as 0, and stray data bytes below 0x80.
        std::snprintf(text, sizeof text, "'unknown' byte1=%u byte2=%u", b1, b2);
    }

    char channel[24];
    // The low four bits count channels from 0 and are shown from 1 to 16. System messages go
    // through the same sum, so 0xF8 ends in channel=9.
    std::snprintf(channel, sizeof channel, " channel=%u", (status & 0x0F) + 1);
    return std::string(text) + channel;
}
