// A JACK client that processes nothing and is woken for no period.
//
// JACK's own server runs in its cycles only the clients with a process
// callback. PipeWire's JACK library makes every activated client a node of
// PipeWire's graph that is woken each period ("node.always-process"), whether
// it processes anything or not, linked or not, and puts all the clients of a
// process in one group ("node.group"), which PipeWire wakes together: while a
// stream of ours plays, each client of ours is woken with it. A client that
// needs only the server's notifications (which reach an activated client
// alone) opens with the first property off and out of the group: the library
// reads a client's node properties from PIPEWIRE_PROPS as the client opens
// (JACK's own library ignores the variable).
//
// The variable is the process's, and other threads read the environment
// meanwhile: it is added, where the user set none, as the library loads,
// before any thread of the program runs, and afterwards only given a value,
// which leaves the environment's table where it is. A client another thread
// opens at that moment may take the property too; it is then woken while it
// is linked to something, which every client of ours that plays or records
// is.
#include "kv_audio_private.h"

#include <jack/jack.h>

#include <cstdlib>
#include <mutex>
#include <string>

namespace {

// The user's node properties for every client, as the program started.
const std::string g_userProps = [] {
    const char* value = std::getenv("PIPEWIRE_PROPS");
    if (!value)
        setenv("PIPEWIRE_PROPS", "{ }", 0);
    return std::string(value ? value : "{ }");
}();

// The user's properties with the one that keeps a client out of the cycles,
// inside their braces when they have them.
std::string quietProps()
{
    std::string props = g_userProps;
    const size_t close = props.rfind('}');
    const std::string quiet = " node.always-process = false node.group = \"\" ";
    if (close == std::string::npos)
        props += quiet;
    else
        props.insert(close, quiet);
    return props;
}

} // namespace

jack_client_t* KVjack_openOutOfCycles(const char* name)
{
    static const std::string quiet = quietProps();
    // One such opening at a time; one that waits for a server that stopped
    // answering leaves the next to open as any client does.
    static std::mutex opening;
    std::unique_lock<std::mutex> lock(opening, std::try_to_lock);
    if (!lock.owns_lock())
        return jack_client_open(name, JackNoStartServer, nullptr);
    setenv("PIPEWIRE_PROPS", quiet.c_str(), 1);
    jack_client_t* client = jack_client_open(name, JackNoStartServer, nullptr);
    setenv("PIPEWIRE_PROPS", g_userProps.c_str(), 1);
    return client;
}
