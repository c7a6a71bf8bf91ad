// Another program with JACK MIDI ports, as many small RtMidi programs are:
// an input and an output client under RtMidi's default names ("RtMidi Input
// Client" with "RtMidi Input", "RtMidi Output Client" with "RtMidi Output"),
// and one of each under names of its own ("kvtest other in <pid>:in",
// "kvtest other out <pid>:out"). test_midi_jack runs it beside the MIDI layer.
//
// It prints "ready" once its ports are open, and "got default <bytes>" or
// "got own <bytes>" (hexadecimal) for each message its inputs receive. Each
// line "send default" or "send own" on its input sends a note-on (90 3c 64)
// through that output. It ends when its input closes.
#include <rtmidi/RtMidi.h>

#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

namespace {

// On RtMidi's input thread: one write of the whole line.
void report(double, std::vector<unsigned char>* message, void* which)
{
    std::string line = std::string("got ") + static_cast<const char*>(which);
    for (unsigned char byte : *message) {
        char hex[4];
        std::snprintf(hex, sizeof hex, " %02x", byte);
        line += hex;
    }
    line += '\n';
    if (::write(STDOUT_FILENO, line.data(), line.size()) < 0)
        return;
}

} // namespace

int main()
{
    const std::string pid = std::to_string(::getpid());
    try {
        // Constructed as such a program does, with RtMidi's defaults (on
        // JACK: there is no sequencer where the tests run).
        RtMidiIn defaultIn(RtMidi::UNIX_JACK);
        RtMidiOut defaultOut(RtMidi::UNIX_JACK);
        RtMidiIn ownIn(RtMidi::UNIX_JACK, "kvtest other in " + pid);
        RtMidiOut ownOut(RtMidi::UNIX_JACK, "kvtest other out " + pid);
        static const char* const kDefault = "default";
        static const char* const kOwn = "own";
        defaultIn.setCallback(report, const_cast<char*>(kDefault));
        ownIn.setCallback(report, const_cast<char*>(kOwn));
        defaultIn.openVirtualPort();
        defaultOut.openVirtualPort();
        ownIn.openVirtualPort("in");
        ownOut.openVirtualPort("out");
        const std::string ready = "ready\n";
        if (::write(STDOUT_FILENO, ready.data(), ready.size()) < 0)
            return 2;
        const std::vector<unsigned char> note = {0x90, 0x3C, 0x64};
        std::string command;
        while (std::getline(std::cin, command)) {
            if (command == "send default")
                defaultOut.sendMessage(&note);
            else if (command == "send own")
                ownOut.sendMessage(&note);
        }
    } catch (const RtMidiError& e) {
        std::fprintf(stderr, "kv_midi_other: %s\n", e.getMessage().c_str());
        return 2;
    }
    return 0;
}
