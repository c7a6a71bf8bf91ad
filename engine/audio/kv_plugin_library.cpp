// The platform's library loader for plug-ins: dlopen, dlsym and dlclose.
#include "kv_plugin.h"

#include "kv_util.h"

#include <dlfcn.h>

void* KVplugin_loadLibrary(const char* path, char* error, size_t errorSize)
{
    if (errorSize > 0)
        error[0] = '\0';
    // Local symbols: two plug-ins built from one framework must not resolve
    // into each other.
    void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        const char* reason = dlerror();
        KVutil_copyText(error, errorSize, reason ? reason : "unknown error");
    }
    return library;
}

void* KVplugin_findSymbol(void* library, const char* name)
{
    if (!library)
        return nullptr;
    return dlsym(library, name);
}

void KVplugin_freeLibrary(void* library)
{
    if (library)
        dlclose(library);
}
