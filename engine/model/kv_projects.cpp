// The project array: bookkeeping and the project operations.
#include "kv_projects.h"
#include "kv_projects_private.h"

#include "kv_filesystem.h"
#include "kv_util.h"

#include <QString>

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <cstring>
#include <memory>

// Keeps the loaded projects packed at the front of one array, with a count, a current index and a
// table of session ids beside it. Create and duplicate write to the first unused slot and make it
// current, delete closes the gap, and a move swaps two neighbours. Whatever relocates a record
// must relocate its id too, or the id lookups name the wrong project. This state is file-static
// and has no lock.
static int s_projectCount = 0;
// Stays 0 when the array is empty; KVprj_current() then returns null because 0 is not below the
// count.
static int s_currentProject = 0;
// Beside the array, not in the records: a project's identity is never saved.
static uint64_t s_ids[KV_MAX_PROJECTS] = {};
// Starts at 1 because 0 means "no project". KVprj_reset() does not rewind it, so ids held from
// before a reset match nothing loaded later.
static uint64_t s_nextId = 1;

static KVprj* projects()
{
    return KVprj_allocateArray();
}

void KVprj_copyRecord(KVprj* target, const KVprj* source)
{
    if (target == source)
        return;
    // A project is 3 MiB; only the slots in use are copied, so pages of unused
    // slots stay untouched (and unallocated).
    int used = source->multisampleCount;
    if (used < 0)
        used = 0;
    if (used > KV_MAX_MULTISAMPLES)
        used = KV_MAX_MULTISAMPLES;
    // Target slots from used upward keep their old contents, so they must not be read as part of
    // the copy.
    std::memmove(target->multisamples, source->multisamples, static_cast<size_t>(used) * sizeof(KVmsl));
    // Copies everything from name to the end of the record as one block. A field declared ahead of
    // name, other than multisamples, would not be copied.
    const size_t header = offsetof(KVprj, name);
    std::memmove(reinterpret_cast<char*>(target) + header, reinterpret_cast<const char*>(source) + header,
                 sizeof(KVprj) - header);
}

static bool swapProjects(KVprj* a, KVprj* b)
{
    // Through a heap temporary: a project never goes on the stack.
    KVprj* temporary = static_cast<KVprj*>(std::malloc(sizeof(KVprj)));
    // Nothing has been copied yet, so a failed allocation leaves both records intact.
    if (!temporary)
        return false;
    KVprj_copyRecord(temporary, a);
    KVprj_copyRecord(a, b);
    KVprj_copyRecord(b, temporary);
    std::free(temporary);
    return true;
}

static KVresult projectLimit()
{
    char text[KV_MSG_SIZE];
    KVutil_formatText(text, sizeof text, "You cannot have more than %ld Projects.", static_cast<long>(KV_MAX_PROJECTS));
    return KVresult::fail(text);
}

int KVprj_count()
{
    return s_projectCount;
}

int KVprj_findByName(const char* name)
{
    if (!name)
        return -1;
    for (int i = 0; i < s_projectCount; ++i) {
        // The length test rejects names too long for the field, which could otherwise match on
        // their first KV_NAME_SIZE bytes alone.
        if (std::strncmp(projects()[i].name, name, KV_NAME_SIZE) == 0 && std::strlen(name) < KV_NAME_SIZE)
            return i;
    }
    return -1;
}

KVprj* KVprj_get(int index)
{
    if (index < 0 || index >= s_projectCount)
        return nullptr;
    return &projects()[index];
}

void KVprj_select(int index)
{
    if (index >= 0 && index < s_projectCount)
        s_currentProject = index;
}

int KVprj_currentIndex()
{
    return s_currentProject;
}

KVprj* KVprj_current()
{
    return KVprj_get(s_currentProject);
}

KVresult KVprj_create()
{
    if (s_projectCount >= KV_MAX_PROJECTS)
        return projectLimit();
    KVprj* array = projects();
    if (!array)
        return KVresult::fail("unable to allocate memory for the projects");
    KVprj* project = &array[s_projectCount];
    // Must run before the index changes: the second argument is the project current until now, or
    // null for the first one.
    KVprj_initNew(project, KVprj_current());
    s_ids[s_projectCount] = s_nextId++;
    s_currentProject = s_projectCount;
    ++s_projectCount;
    return KVresult::ok();
}

KVresult KVprj_deleteCurrent()
{
    if (s_projectCount > 0) {
        // Lowered first so that i + 1 ends on the old last record. With 4 projects and index 1
        // current, the count becomes 3, records 2 and 3 move to 1 and 2, and id slot 3 is cleared.
        --s_projectCount;
        KVprj* array = projects();
        for (int i = s_currentProject; i < s_projectCount; ++i) {
            KVprj_copyRecord(&array[i], &array[i + 1]);
            s_ids[i] = s_ids[i + 1];
        }
        s_ids[s_projectCount] = 0;
        // Selects the project before the deleted one; after deleting index 0, the project that
        // moved into its place.
        if (s_currentProject > 0)
            --s_currentProject;
    }
    return KVresult::ok();
}

KVresult KVprj_duplicateCurrent()
{
    if (s_projectCount >= KV_MAX_PROJECTS)
        return projectLimit();
    KVprj* source = KVprj_current();
    if (!source)
        return KVresult::ok();
    KVprj* copy = &projects()[s_projectCount];
    KVprj_copyRecord(copy, source);
    copy->folder[0] = '\0'; // never saved
    s_ids[s_projectCount] = s_nextId++;
    s_currentProject = s_projectCount;
    ++s_projectCount;
    return KVresult::ok();
}

KVresult KVprj_moveCurrentUp()
{
    if (KVprj_current() && s_currentProject > 0) {
        if (!swapProjects(&projects()[s_currentProject], &projects()[s_currentProject - 1]))
            return KVresult::ok();
        // Reached only once the records have been swapped; the index then follows, so the same
        // project stays current.
        std::swap(s_ids[s_currentProject], s_ids[s_currentProject - 1]);
        --s_currentProject;
    }
    return KVresult::ok();
}

KVresult KVprj_moveCurrentDown()
{
    if (KVprj_current() && s_currentProject < s_projectCount - 1) {
        if (!swapProjects(&projects()[s_currentProject], &projects()[s_currentProject + 1]))
            return KVresult::ok();
        std::swap(s_ids[s_currentProject], s_ids[s_currentProject + 1]);
        ++s_currentProject;
    }
    return KVresult::ok();
}

uint64_t KVprj_id(int index)
{
    return index >= 0 && index < s_projectCount ? s_ids[index] : 0;
}

int KVprj_indexOfId(uint64_t id)
{
    // Id 0 ends the loop at once, so cleared slots are never matched.
    for (int i = 0; id != 0 && i < s_projectCount; ++i) {
        if (s_ids[i] == id)
            return i;
    }
    return -1;
}

bool KVprj_namesEqualIgnoringCase(const char* a, const char* b)
{
    return KVutil_fromRecordText(a, KV_NAME_SIZE).compare(KVutil_fromRecordText(b, KV_NAME_SIZE),
                                                          Qt::CaseInsensitive) == 0;
}

int KVprj_checkNameUnique(const KVprj* project, char* message, size_t messageSize)
{
    if (message && messageSize)
        message[0] = '\0';
    if (!project)
        return 1;
    for (int i = 0; i < s_projectCount; ++i) {
        const KVprj* other = &projects()[i];
        // The project is excluded by address, not by index or id: a copy held outside the array
        // would clash with its own original.
        if (other == project || !KVprj_namesEqualIgnoringCase(other->name, project->name))
            continue;
        if (message)
            KVutil_formatText(message, messageSize,
                              "The name \"%s\" is already used.\nPlease choose another name.", project->name);
        return 0;
    }
    return 1;
}

int KVprj_isNameFree(const char* name)
{
    for (int i = 0; i < s_projectCount; ++i) {
        if (KVprj_namesEqualIgnoringCase(projects()[i].name, name ? name : ""))
            return 0;
    }
    return 1;
}

void KVprj_reset()
{
    s_projectCount = 0;
    s_currentProject = 0;
    std::fill(std::begin(s_ids), std::end(s_ids), 0);
    if (KVprj* array = KVprj_array())
        std::memset(&array[0], 0, sizeof(KVprj)); // record 0 is the zero-filled "no project"
}
