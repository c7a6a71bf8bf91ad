/*
 * Translates between markers and their names, both ways, by a linear search of one constant table.
 */
#include "kv_marker_ids.h"

// The bound is fixed: a missing row would be zero-filled, and its null name would break the string
// comparison in KVmarker_fromName.
const KVmarkerEntry kKVmarkers[16] = {
    {KVmarker::NoteIn, "Note_In"},
    {KVmarker::NoteOut, "Note_Out"},
    {KVmarker::LoopIn, "Loop_In"},
    {KVmarker::LoopOut, "Loop_Out"},
    {KVmarker::LoopXFade1, "Loop_XFade1"},
    {KVmarker::LoopXFade2, "Loop_XFade2"},
    {KVmarker::ReleaseIn, "Release_In"},
    {KVmarker::ReleaseOut, "Release_Out"},
    {KVmarker::SilenceIn, "Silence_In"},
    {KVmarker::SilenceOut, "Silence_Out"},
    {KVmarker::LoopSearchIn, "LoopSearch_In"},
    {KVmarker::LoopSearchOut, "LoopSearch_Out"},
    {KVmarker::LoopSearchLen, "LoopSearch_Len"},
    {KVmarker::Cursor, "Cursor"},
    {KVmarker::Play, "Play"},
    {KVmarker::Play2, "Play2"},
};

const char* KVmarker_name(KVmarker marker)
{
    for (const KVmarkerEntry& entry : kKVmarkers)
        if (entry.marker == marker)
            return entry.name;
    // A value without a row gives an empty string, not null.
    return "";
}

bool KVmarker_fromName(const std::string& name, KVmarker* marker)
{
    for (const KVmarkerEntry& entry : kKVmarkers) {
        if (name == entry.name) {
            *marker = entry.marker;
            return true;
        }
    }
    // No match leaves *marker unwritten, so the caller's earlier value stays.
    return false;
}
