// Helpers shared by the project-model implementation files; not for callers.
#pragma once

#include "kv_records.h"

// Copies a project record: the header and the multisample slots in use.
void KVprj_copyRecord(KVprj* target, const KVprj* source);
// The one case-insensitive name test of the uniqueness checks.
bool KVprj_namesEqualIgnoringCase(const char* a, const char* b);
