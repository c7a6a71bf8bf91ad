/*
 * Forwards every call unchanged to the engine function of the matching name. No state is kept and
 * no argument is checked here, so results, status text and the treatment of a null or unloaded
 * host are the engine's own. A caller takes the shared host from engineHost and passes its raw
 * pointer to the other calls.
 */
#include "PluginHost.h"

namespace PluginHost {

std::shared_ptr<KVpluginhost> engineHost() { return KVplugin_engineHost(); }
void formatFor(const char* audioInFormat, float* rate, int32_t* bits) { KVplugin_formatFor(audioInFormat, rate, bits); }

int load(KVpluginhost* host, const char* path, float rate, int32_t bits, char* message)
{
    return KVplugin_load(host, path, rate, bits, message);
}

void open(KVpluginhost* host, float rate, int32_t bits) { KVplugin_open(host, rate, bits); }
void unload(KVpluginhost* host, char* message) { KVplugin_unload(host, message); }
bool isLoaded(const KVpluginhost* host) { return KVplugin_isLoaded(host); }

VstIntPtr dispatch(KVpluginhost* host, VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt)
{
    return KVplugin_dispatch(host, opcode, index, value, ptr, opt);
}

bool sendMidi(KVpluginhost* host, const unsigned char* bytes, size_t length)
{
    return KVplugin_sendMidi(host, bytes, length);
}

bool startRendering(KVpluginhost* host) { return KVplugin_startRendering(host); }
void stopRendering(KVpluginhost* host) { KVplugin_stopRendering(host); }

} // namespace PluginHost
