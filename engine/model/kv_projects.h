// The project array and its multisamples: counting, finding, selecting,
// creating, duplicating, moving and deleting, the key selection of the current
// multisample and the project-name uniqueness tests.
//
// One project is current; within each project one multisample is current.
// Nothing here notifies anybody: the model facade wraps these operations and
// sends the change notifications. GUI thread only.
#pragma once

#include "kv_records.h"

#include <cstdint>

// ---------------------------------------------------------------------------
// Projects.

int KVprj_count();
// Index of the first loaded project with exactly this name (case-sensitive),
// -1 when none.
int KVprj_findByName(const char* name);
KVprj* KVprj_get(int index);          // null outside 0..count-1
void KVprj_select(int index);         // ignored outside 0..count-1
int KVprj_currentIndex();             // also when no project exists
KVprj* KVprj_current();               // null when no project is current

KVresult KVprj_create();
KVresult KVprj_deleteCurrent();       // never fails; key-sample files stay
KVresult KVprj_duplicateCurrent();    // the caller names the copy
KVresult KVprj_moveCurrentUp();       // never fails
KVresult KVprj_moveCurrentDown();     // never fails

// The identity of a loaded project for this session: given when it is created,
// loaded or duplicated, never 0, never given twice and never stored in a file.
// It stays with the project when others are removed or moved, as its index
// does not; jobs name their project by it.
uint64_t KVprj_id(int index);          // 0 outside 0..count-1
int KVprj_indexOfId(uint64_t id);      // -1 when no loaded project has it

// 1 when no other loaded project has the project's name, compared ignoring
// case; else 0 and, when message is given, the refusal text.
int KVprj_checkNameUnique(const KVprj* project, char* message, size_t messageSize = KV_MSG_SIZE);
// 0 when any loaded project has this name compared ignoring case, else 1.
int KVprj_isNameFree(const char* name);

// Forgets every loaded project and makes index 0 current (tests; the array
// itself stays allocated).
void KVprj_reset();

// ---------------------------------------------------------------------------
// Multisamples of the current project. Without a current project the count
// is 0 and every operation does nothing.

int KVmsl_count();
int KVmsl_findByName(const char* name); // exact; -1 when none
KVmsl* KVmsl_get(int index);
void KVmsl_select(int index);
int KVmsl_currentIndex();               // the project's currentMultisample
KVmsl* KVmsl_current();
KVmsl_key* KVmsl_currentKeys();          // the 128 keys, null when none current

KVresult KVmsl_create();
KVresult KVmsl_deleteCurrent();
KVresult KVmsl_duplicateCurrent();
KVresult KVmsl_moveCurrentUp();
KVresult KVmsl_moveCurrentDown();

// Key ranges of the usual keyboard sizes: lowest and highest MIDI key of a
// keyboard of 37, 49, 61, 76 or 88 keys.
void KVmsl_keyRange37(short* lowest, short* highest);
void KVmsl_keyRange49(short* lowest, short* highest);
void KVmsl_keyRange61(short* lowest, short* highest);
void KVmsl_keyRange76(short* lowest, short* highest);
void KVmsl_keyRange88(short* lowest, short* highest);
// The range of a keyboard of keyCount keys; false, with nothing stored, for a
// size that has none (128 keys: the whole range 0..127 stays).
bool KVmsl_keyRangeOfKeyCount(int keyCount, short* lowest, short* highest);

// ---------------------------------------------------------------------------
// Key selection of the current multisample. The range is KBrangeIn..KBrangeOut;
// only keys 0..127 are ever touched, whatever the range holds.

void KVkey_setSelected(unsigned key, bool selected);
void KVkey_selectEveryNth(int step);
void KVkey_selectAllInRange();
void KVkey_deselectAll();
void KVkey_invertSelectionInRange();
