/*
 * Serialises a project into the bytes of a file of the version the fixture asks for. One pass
 * appends the header, then each multisample with its controllers, keys and record settings, to an
 * Out that stores numbers low byte first. Version tests switch fields in or out at their place in
 * the stream. The order of the calls is therefore the format itself: one call moved or left out
 * shifts everything behind it.
 */
#include "kv_project_fixture.h"


#include <cstring>

namespace {

class Out {
public:
    QByteArray bytes;
    void raw(const void* data, int size) { bytes.append(static_cast<const char*>(data), size); }
    // The cast to uint16_t keeps the sign from spreading into the wider argument, so -1 becomes FF
    // FF. A value outside 16 bits loses its upper bits.
    void i16(int v) { le(static_cast<uint16_t>(static_cast<int16_t>(v)), 2); }
    void i32(int32_t v) { le(static_cast<uint32_t>(v), 4); }
    void u32(uint32_t v) { le(v, 4); }
    // Copies the bit pattern instead of converting the value: 1.0f is 0x3F800000 and is stored as
    // 00 00 80 3F.
    void f32(float v)
    {
        uint32_t b;
        std::memcpy(&b, &v, 4);
        le(b, 4);
    }
    void f64(double v)
    {
        uint64_t b;
        std::memcpy(&b, &v, 8);
        le(b, 8);
    }
    // A one-byte field takes two bytes in the file, sign-extended: 1 is stored as 01 00, 0xFF as
    // FF FF.
    void byteField(uint8_t v) { i16(static_cast<int8_t>(v)); }
    void str(const char* text) { bytes.append(kvProjectString(text)); }

private:
    // Shifting makes the result independent of the host's byte order: le(0x1234, 2) appends 34 12.
    void le(uint64_t v, int n)
    {
        for (int i = 0; i < n; ++i)
            bytes.append(static_cast<char>((v >> (8 * i)) & 0xFF));
    }
};

} // namespace

QByteArray kvProjectString(const std::string& text)
{
    QByteArray b;
    // "Data" gives the length 5, and an empty text still gives 1 and a lone NUL.
    const uint32_t length = static_cast<uint32_t>(text.size() + 1);
    for (int i = 0; i < 4; ++i)
        b.append(static_cast<char>((length >> (8 * i)) & 0xFF));
    b.append(text.c_str(), static_cast<int>(text.size() + 1));
    return b;
}

QByteArray kvBuildProjectFile(const KVprj& project, const KVprojectFixture& f)
{
    const uint32_t v = f.version;
    Out o;
    // 19 characters and their NUL, without the length prefix that the strings below carry.
    o.raw("Kestrelvane Project", 20);
    o.u32(v);
    o.str(project.name);
    o.str(project.datapath);
    // Changes the stored number only. The loop still writes the project's own multisamples, so a
    // file can claim more or fewer than it holds.
    const int32_t count = f.overrideCount ? f.count : project.multisampleCount;
    o.i32(count);
    o.i32(project.currentMultisample);
    o.i32(project.listTopRow);
    o.i32(project.reserved);
    for (int m = 0; m < project.multisampleCount; ++m) {
        const KVmsl& ms = project.multisamples[m];
        o.str(ms.name);
        o.str(ms.AudioInDevice);
        o.str(ms.AudioInFormat);
        o.str(ms.MIDIoutDevice);
        for (int value : {ms.MIDIoutChannel, ms.MIDIoutProgram_active, ms.MIDIoutProgram, ms.MIDIoutAttackVelocity,
                          ms.MIDIoutReleaseVelocity, ms.MIDIoutAfterTouch, ms.AutoSendReset, ms.KBrangeIn,
                          ms.KBrangeOut})
            o.i16(value);
        for (const KVcontroller& c : ms.controllers) {
            o.i16(c.active);
            o.i16(c.value);
        }
        for (const KVmsl_key& k : ms.keys) {
            o.byteField(k.selected);
            o.byteField(k.locked);
            if (v >= 2980)
                o.byteField(k.autogain);
            if (v >= 2940) {
                // Both branches append four bytes, so the fields behind them keep their distance
                // in either layout.
                const uint8_t zone[4] = {k.extendDown, k.lowKey, k.extendUp, k.highKey};
                o.raw(zone, 4);
            } else {
                o.i16(0x5A5A); // two values of the old layout, ignored by readers
                o.i16(-1);
            }
            if (v >= 2900)
                o.raw(k.name, KV_NAME_SIZE);
            if (v >= 2250) {
                o.i32(k.Silence_In);
                o.i32(k.Silence_Out);
            } else {
                // The key's own Silence_In and Silence_Out are not used here; one float takes the
                // place of two integers, four bytes instead of eight.
                o.f32(f.silenceSeconds);
            }
            for (int32_t x : {k.Note_In, k.Note_Out, k.Release_In, k.Release_Out})
                o.i32(x);
            // Older files have no such item. The override can store any 16-bit pattern, such as
            // 256 as 00 01, which byteField cannot produce because it only reaches -128 to 127.
            if (v >= 2250) {
                if (f.overrideReleaseFlag)
                    o.i16(f.releaseFlag);
                else
                    o.byteField(k.releaseEnabled);
            }
            o.byteField(k.loopMode);
            o.byteField(k.clickPop);
            o.byteField(k.zeroCrossing);
            for (int32_t x : {k.Loop_In, k.Loop_Out, k.LoopSearch_In, k.LoopSearch_Out, k.LoopSearch_Len})
                o.i32(x);
            if (v >= 1920) {
                for (int32_t x : k.loopOutCandidates)
                    o.i32(x);
            }
            o.i32(k.xfadeLength);
            o.i32(k.bfXfadeLength);
            o.byteField(k.xfadeCurve);
            o.byteField(k.bfXfadeCurve);
            if (v >= 1930)
                o.i32(k.Cursor);
            o.i32(k.viewScroll);
            o.i32(k.viewScroll2);
            for (float x : {k.viewScaleX, k.viewScaleY, k.waveScaleY, k.waveOffsetY})
                o.f32(x);
            if (v >= 1910) {
                for (int32_t x : k.reserved)
                    o.i32(x);
                o.f32(k.viewStateTag);
            }
        }
        const KVrecordsettings& rs = ms.recordsettings;
        o.f64(rs.notelength1);
        o.byteField(rs.notelength2_active);
        o.f64(rs.notelength2);
        o.f64(rs.releaselength1);
        o.byteField(rs.releaselength2_active);
        o.f64(rs.releaselength2);
        o.byteField(rs.clickpopred);
        o.byteField(rs.zerocrossing);
        o.i32(rs.latency);
        o.f64(rs.thresPrecisionIn);
        o.f64(rs.thresPrecisionOut);
        o.f64(rs.recpause);
        o.byteField(rs.autoloop);
        // The same version adds this item and the key's autogain, so both tests must name the same
        // number.
        if (v >= 2980)
            o.byteField(rs.autogain);
        o.f64(rs.loopsearchlength);
        o.f64(rs.loopstart);
        o.f64(rs.loopoutsearchstart);
        o.f64(rs.xfadelength);
        o.str(rs.xfadetype);
        o.f64(rs.bfxfadelength);
        o.str(rs.bfxfadetype);
        o.i32(ms.mappingsettings.range_start);
        o.i32(ms.mappingsettings.range_end);
        o.i32(ms.mappingsettings.mapTo);
    }
    return o.bytes;
}
