// The list panels' button images live in this static library's resources,
// which must be registered before a form uses them.
#pragma once

void KVpanels_initResources();
