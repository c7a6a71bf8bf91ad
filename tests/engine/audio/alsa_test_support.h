// What the tests of the engine's ALSA layer share: ALSA configurations of
// the test's own, the devices they list, and a look at the sets' threads.
#pragma once

#include "kv_audio_alsa.h"
#include "kv_test_support.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <dirent.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

// An ALSA configuration of the test's own: ALSA's own definitions (or the
// configuration the test runs with, `base`) and `body`, read by ALSA through
// ALSA_CONFIG_PATH while the object lives.
class KValsaConfig {
public:
    explicit KValsaConfig(const std::string& body, const std::string& base = "<confdir:alsa.conf>\n!@hooks []\n")
    {
        const char* old = std::getenv("ALSA_CONFIG_PATH");
        had_ = old != nullptr;
        old_ = old ? old : "";
        path_ = dir_.path().toStdString() + "/alsa.conf";
        std::ofstream(path_) << base << "\n" << body << "\n";
        setenv("ALSA_CONFIG_PATH", path_.c_str(), 1);
    }
    ~KValsaConfig()
    {
        if (had_)
            setenv("ALSA_CONFIG_PATH", old_.c_str(), 1);
        else
            unsetenv("ALSA_CONFIG_PATH");
    }
    KValsaConfig(const KValsaConfig&) = delete;
    KValsaConfig& operator=(const KValsaConfig&) = delete;
    // A path in the configuration's own folder.
    std::string file(const char* name) const { return dir_.path().toStdString() + "/" + name; }

private:
    QTemporaryDir dir_;
    std::string path_;
    std::string old_;
    bool had_ = false;
};

// The listed device of that name; an empty name when none.
inline KValsaDevice kvAlsaDevice(const std::string& name)
{
    for (const KValsaDevice& device : KValsa_listDevices())
        if (device.name == name)
            return device;
    return KValsaDevice();
}

// A direction on a listed device with the engine's parameters.
inline KValsaDirection kvAlsaDirection(const KValsaDevice& device, int32_t rate, int32_t bits, int32_t channels,
                                       int32_t left = -1, int32_t right = -1)
{
    KValsaDirection d;
    d.device = device;
    d.params.deviceIndex = 0;
    d.params.sampleRate = rate;
    d.params.bitsPerSample = bits;
    d.params.numberOfChannels = channels;
    d.params.leftChannel = left;
    d.params.rightChannel = right;
    return d;
}

// One thread of the process as /proc tells it: its state letter, the system
// call it is in (-1 running in user space) and the clock ticks it has run.
struct KVthreadState {
    long id = 0;
    char state = '?';
    long syscall = -1;
    long long ticks = 0;
};

// The process's threads named `name` (the ALSA sets' threads are "kv-alsa").
inline std::vector<KVthreadState> kvThreadsNamed(const std::string& name)
{
    std::vector<KVthreadState> threads;
    DIR* tasks = opendir("/proc/self/task");
    while (dirent* entry = tasks ? readdir(tasks) : nullptr) {
        if (entry->d_name[0] == '.')
            continue;
        const std::string folder = std::string("/proc/self/task/") + entry->d_name;
        std::string comm;
        std::getline(std::ifstream(folder + "/comm"), comm);
        if (comm != name)
            continue;
        KVthreadState t;
        t.id = std::atol(entry->d_name);
        std::string stat;
        std::getline(std::ifstream(folder + "/stat"), stat);
        const size_t name = stat.rfind(')');
        if (name == std::string::npos || name + 2 >= stat.size())
            continue; // it ended meanwhile
        // After the name's closing parenthesis: state, then 10 fields to
        // utime and stime.
        std::istringstream fields(stat.substr(name + 2));
        std::string field;
        fields >> t.state;
        for (int i = 0; i < 10; ++i)
            fields >> field;
        long long utime = 0, stime = 0;
        fields >> utime >> stime;
        t.ticks = utime + stime;
        std::string call;
        std::ifstream(folder + "/syscall") >> call;
        t.syscall = call == "running" || call.empty() ? -1 : std::atol(call.c_str());
        threads.push_back(t);
    }
    if (tasks)
        closedir(tasks);
    return threads;
}
