// The plug-in host window's calls on the engine's plug-in host: loading,
// opening and unloading a plug-in, its render loop, MIDI and its editor's
// dispatcher calls. gui/ reaches KVplugin_* only through the bridges, so
// these stay few and named.
#pragma once

#include "kv_plugin.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace PluginHost {

// The engine's host, alive for the program's run.
std::shared_ptr<KVpluginhost> engineHost();
// The rate and bits a plug-in is opened with for an audio format name (null
// for none).
void formatFor(const char* audioInFormat, float* rate, int32_t* bits);
// 1 on success, 0 otherwise; message receives the status text either way.
int load(KVpluginhost* host, const char* path, float rate, int32_t bits, char* message);
void open(KVpluginhost* host, float rate, int32_t bits);
void unload(KVpluginhost* host, char* message);
bool isLoaded(const KVpluginhost* host);
VstIntPtr dispatch(KVpluginhost* host, VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt);
bool sendMidi(KVpluginhost* host, const unsigned char* bytes, size_t length);
bool startRendering(KVpluginhost* host);
void stopRendering(KVpluginhost* host);

} // namespace PluginHost
