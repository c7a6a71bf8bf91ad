// Helpers of the start-up tests: the whole log of a successful start and the
// steps the start-up reports.
#pragma once

#include "kv_init_engine.h"

#include <string>
#include <vector>

// The log of a start-up that succeeded, with the MIDI figures it logs.
inline std::string kvExpectedInitLog(long midiIn, long midiOut)
{
    return "(first line)\r\n\r\n"
           "******* initialization log of Kestrelvane 6.6.0.0 (Release)\r\n\r\n"
           "\r\n\t-found " + std::to_string(midiIn) + " MIDI In Device(s)"
           "\r\n\t-found " + std::to_string(midiOut) + " MIDI Out Device(s)"
           "\r\n\r\n-initializing Audio Stuff (step 1):"
           "\r\n\r\n-loading the projects contained in the folder \"Data\\StartupProjects\":"
           "\r\n\r\n\r\n\r\n******* initialization finished.\r\n\r\n";
}

// The steps in the order a successful start-up reports them.
inline const std::vector<std::string>& kvExpectedInitSteps()
{
    static const std::vector<std::string> steps{"Start Initialization ...", "Initializing MIDI Devices",
                                                "Initialize Audio (Step 1)", "Loading Startup Projects"};
    return steps;
}

// Collects the step names of the start-up's callback.
inline std::vector<std::string>& kvInitSteps()
{
    static std::vector<std::string> steps;
    return steps;
}

inline void kvRecordInitStep(const char* step)
{
    kvInitSteps().push_back(step);
}
