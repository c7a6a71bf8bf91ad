// The markers of a key sample that the editor shows and the facade sets, each
// with the name it is known by in the listeners' reports and the editor.
#pragma once

#include <string>

enum class KVmarker {
    NoteIn,
    NoteOut,
    LoopIn,
    LoopOut,
    LoopXFade1,
    LoopXFade2,
    ReleaseIn,
    ReleaseOut,
    SilenceIn,
    SilenceOut,
    LoopSearchIn,
    LoopSearchOut,
    LoopSearchLen,
    Cursor,
    Play,
    Play2,
};

struct KVmarkerEntry {
    KVmarker marker;
    const char* name;
};

// Every marker once, in the editor's drawing order (later ones above).
extern const KVmarkerEntry kKVmarkers[16];

// The marker's name ("Note_In" for KVmarker::NoteIn).
const char* KVmarker_name(KVmarker marker);
// The marker of a name; false for a name no marker has (the case counts).
bool KVmarker_fromName(const std::string& name, KVmarker* marker);
