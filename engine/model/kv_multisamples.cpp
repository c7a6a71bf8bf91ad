// Multisamples of the current project and the key selection of the current
// multisample.
#include "kv_projects.h"

#include "kv_init.h"
#include "kv_util.h"

#include <cstdint>
#include <cstring>
#include <memory>

namespace {

// Tells adjustListWindow which operation has just finished, because the place the window jumps to
// depends on it.
enum class ListMove { Create, Delete, Up, Down };

// The multisample list shows a window of 6 rows from listTopRow; after an
// operation that leaves the current row outside it, the window jumps. The top
// row may become negative.
void adjustListWindow(KVprj* project, ListMove move)
{
    // The current row counts as visible from top to top + 5, and then the window stays where it
    // is. The callers change the current index and the count first, since both are read here in
    // their new state.
    const int c = project->currentMultisample;
    const int top = project->listTopRow;
    const bool above = c < top;
    if (!above && c <= top + 5)
        return;
    switch (move) {
    case ListMove::Create:
        // Puts the last multisample on the bottom row: with 9 entries the top becomes 3 and rows 3
        // to 8 show.
        project->listTopRow = project->multisampleCount - 6;
        break;
    case ListMove::Delete:
        project->listTopRow = above ? c - 1 : c - 4;
        break;
    case ListMove::Up:
        // Leaves the current multisample on the fifth row. Moving up from 3 to 2 with top 3 gives
        // top -2, one of the cases where the top goes negative.
        project->listTopRow = c - 4;
        break;
    case ListMove::Down:
        project->listTopRow = c - 1;
        break;
    }
}

KVresult multisampleLimit()
{
    char text[KV_MSG_SIZE];
    KVutil_formatText(text, sizeof text, "You cannot have more than %ld Multi-Samples.",
                      static_cast<long>(KV_MAX_MULTISAMPLES));
    return KVresult::fail(text);
}

// Appends a new multisample, or a copy of the current one, and makes it current.
KVresult appendMultisample(bool copyCurrent)
{
    // Having no project counts as success with nothing changed; the only failure reported is the
    // full list.
    KVprj* project = KVprj_current();
    if (!project)
        return KVresult::ok();
    if (project->multisampleCount >= KV_MAX_MULTISAMPLES)
        return multisampleLimit();
    // The slot is the first one past the used entries, so the limit test has to come before it.
    KVmsl* slot = &project->multisamples[project->multisampleCount];
    if (copyCurrent) {
        // The source index is below the count, so source and slot never overlap. The whole record
        // is copied, name included, which leaves two entries with the same name until one is
        // renamed.
        const KVmsl* source = KVmsl_current();
        if (!source)
            return KVresult::ok();
        std::memcpy(slot, source, sizeof(KVmsl));
    } else {
        KVmsl_initNew(slot, g_audioInCount);
    }
    // The old count is the index of the new entry, so it is taken before the increment. With 4
    // entries the new one gets index 4 and the count becomes 5.
    project->currentMultisample = project->multisampleCount;
    ++project->multisampleCount;
    adjustListWindow(project, ListMove::Create);
    return KVresult::ok();
}

// Exchanges whole records as raw bytes through a heap copy, which keeps a full KVmsl off the
// stack. a and b must be different records, as memcpy does not allow overlap.
void swapMultisamples(KVmsl* a, KVmsl* b)
{
    auto temporary = std::make_unique<KVmsl>();
    std::memcpy(temporary.get(), a, sizeof(KVmsl));
    std::memcpy(a, b, sizeof(KVmsl));
    std::memcpy(b, temporary.get(), sizeof(KVmsl));
}

void moveCurrentBy(int delta)
{
    KVprj* project = KVprj_current();
    if (!project || !KVmsl_current())
        return;
    // Moving the first entry up or the last one down ends at the range test and changes nothing.
    // Otherwise the selection follows the moved entry: from 2 with delta -1, slots 2 and 1 are
    // swapped and 1 becomes current.
    const int c = project->currentMultisample;
    const int other = c + delta;
    if (other < 0 || other >= project->multisampleCount)
        return;
    swapMultisamples(&project->multisamples[c], &project->multisamples[other]);
    project->currentMultisample = other;
    adjustListWindow(project, delta < 0 ? ListMove::Up : ListMove::Down);
}

// Calls change on every key of the current multisample's range
// KBrangeIn..KBrangeOut that exists.
template <typename Change>
void forKeysInRange(Change change)
{
    KVmsl* ms = KVmsl_current();
    if (!ms)
        return;
    // Clamps the range to existing keys, so -3..200 is walked as 0..127. If the range is reversed,
    // the loop does not run.
    const int first = ms->KBrangeIn < 0 ? 0 : ms->KBrangeIn;
    const int last = ms->KBrangeOut > KV_KEYS - 1 ? KV_KEYS - 1 : ms->KBrangeOut;
    for (int key = first; key <= last; ++key)
        change(ms->keys[key]);
}

} // namespace

int KVmsl_count()
{
    const KVprj* project = KVprj_current();
    return project ? project->multisampleCount : 0;
}

// Returns the first exact, case-sensitive match, or -1. A name of KV_NAME_SIZE or more characters
// is turned away at once, as it would not fit a name field with its terminator.
int KVmsl_findByName(const char* name)
{
    KVprj* project = KVprj_current();
    if (!project || !name || std::strlen(name) >= KV_NAME_SIZE)
        return -1;
    for (int i = 0; i < project->multisampleCount; ++i) {
        if (std::strcmp(project->multisamples[i].name, name) == 0)
            return i;
    }
    return -1;
}

// The pointer addresses a slot in the project's list, not a particular multisample: after a
// deletion or a move the same slot can hold another one.
KVmsl* KVmsl_get(int index)
{
    KVprj* project = KVprj_current();
    if (!project || index < 0 || index >= project->multisampleCount)
        return nullptr;
    return &project->multisamples[index];
}

// An index outside the list leaves the selection as it was. The list window is not adjusted here.
void KVmsl_select(int index)
{
    KVprj* project = KVprj_current();
    if (project && index >= 0 && index < project->multisampleCount)
        project->currentMultisample = index;
}

// A result of 0 does not prove that a multisample exists, since it is also returned without a
// project.
int KVmsl_currentIndex()
{
    const KVprj* project = KVprj_current();
    return project ? project->currentMultisample : 0;
}

// Passes the stored index through the range test of KVmsl_get, so an empty list gives null even
// though the index is still 0.
KVmsl* KVmsl_current()
{
    const KVprj* project = KVprj_current();
    return project ? KVmsl_get(project->currentMultisample) : nullptr;
}

KVmsl_key* KVmsl_currentKeys()
{
    KVmsl* ms = KVmsl_current();
    return ms ? ms->keys : nullptr;
}

KVresult KVmsl_create()
{
    return appendMultisample(false);
}

KVresult KVmsl_deleteCurrent()
{
    KVprj* project = KVprj_current();
    if (!project || project->multisampleCount <= 0)
        return KVresult::ok();
    // The count drops first, so that count - c is the number of records behind the deleted one.
    // With 5 entries and c = 1, the count becomes 4 and 3 records move down by one. The regions
    // overlap, hence memmove.
    --project->multisampleCount;
    const int c = project->currentMultisample;
    if (c >= 0 && c < project->multisampleCount) {
        std::memmove(&project->multisamples[c], &project->multisamples[c + 1],
                     static_cast<size_t>(project->multisampleCount - c) * sizeof(KVmsl));
    }
    // Deleting the last entry moves the selection to the new last one. When the only entry goes,
    // the index stays 0.
    if (c > 0 && c >= project->multisampleCount)
        project->currentMultisample = c - 1;
    adjustListWindow(project, ListMove::Delete);
    return KVresult::ok();
}

KVresult KVmsl_duplicateCurrent()
{
    return appendMultisample(true);
}

KVresult KVmsl_moveCurrentUp()
{
    moveCurrentBy(-1);
    return KVresult::ok();
}

KVresult KVmsl_moveCurrentDown()
{
    moveCurrentBy(1);
    return KVresult::ok();
}

// ---------------------------------------------------------------------------
// Key selection

void KVkey_setSelected(unsigned key, bool selected)
{
    KVmsl* ms = KVmsl_current();
    // Keys below the range are accepted on purpose; keys beyond the record's
    // 128 never, whatever KBrangeOut holds.
    if (!ms || key >= static_cast<unsigned>(KV_KEYS) || static_cast<int>(key) > ms->KBrangeOut)
        return;
    ms->keys[key].selected = selected ? 1 : 0;
}

void KVkey_selectEveryNth(int step)
{
    KVmsl* ms = KVmsl_current();
    if (!ms || ms->KBrangeIn > KV_KEYS - 1)
        return;
    // A step below 1 would keep the loop from advancing. The 64-bit counter keeps a very large
    // step from overflowing. With KBrangeIn -2 and step 5 the keys visited are -2, 3 and 8, of
    // which 3 and 8 are selected; earlier selections stay.
    if (step < 1)
        step = 1;
    // The pattern starts at KBrangeIn even when that lies below key 0.
    for (int64_t key = ms->KBrangeIn; key <= ms->KBrangeOut && key <= KV_KEYS - 1; key += step) {
        if (key >= 0)
            ms->keys[key].selected = 1;
    }
}

void KVkey_selectAllInRange()
{
    forKeysInRange([](KVmsl_key& key) { key.selected = 1; });
}

void KVkey_deselectAll()
{
    KVmsl* ms = KVmsl_current();
    if (!ms)
        return;
    // Clears the keys outside the range too, since KVkey_setSelected can select keys below it.
    for (KVmsl_key& key : ms->keys)
        key.selected = 0;
}

void KVkey_invertSelectionInRange()
{
    forKeysInRange([](KVmsl_key& key) { key.selected = key.selected ? 0 : 1; });
}

// ---------------------------------------------------------------------------
// Keyboard sizes.

namespace {

void storeRange(short* lowest, short* highest, short low, short high)
{
    if (lowest)
        *lowest = low;
    if (highest)
        *highest = high;
}

} // namespace

// Both bounds are inclusive, so the count is high - low + 1: 84 - 48 + 1 = 37. Either pointer may
// be null if that bound is not wanted.
void KVmsl_keyRange37(short* lowest, short* highest) { storeRange(lowest, highest, 48, 84); }
void KVmsl_keyRange49(short* lowest, short* highest) { storeRange(lowest, highest, 36, 84); }
void KVmsl_keyRange61(short* lowest, short* highest) { storeRange(lowest, highest, 36, 96); }
void KVmsl_keyRange76(short* lowest, short* highest) { storeRange(lowest, highest, 28, 103); }
void KVmsl_keyRange88(short* lowest, short* highest) { storeRange(lowest, highest, 21, 108); }

// For a key count not listed here, returns false and leaves both outputs untouched.
bool KVmsl_keyRangeOfKeyCount(int keyCount, short* lowest, short* highest)
{
    switch (keyCount) {
    case 37:
        KVmsl_keyRange37(lowest, highest);
        return true;
    case 49:
        KVmsl_keyRange49(lowest, highest);
        return true;
    case 61:
        KVmsl_keyRange61(lowest, highest);
        return true;
    case 76:
        KVmsl_keyRange76(lowest, highest);
        return true;
    case 88:
        KVmsl_keyRange88(lowest, highest);
        return true;
    default:
        return false;
    }
}
