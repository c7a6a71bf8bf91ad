// Running yardstick programs (sox) straight from the benchmark: no shell per
// file, several processes at once.
#pragma once

#include <spawn.h>
#include <sys/wait.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

extern char** environ;

// Runs each command (program and arguments) as a process of its own, up to
// `parallel` at once; `finished(i)` runs in this process as command i ends
// well. False when any could not start, failed, or `finished` said so.
inline bool kvBenchSpawnAll(const std::vector<std::vector<std::string>>& commands, int parallel,
                            const std::function<bool(size_t)>& finished = nullptr)
{
    bool ok = true;
    std::map<pid_t, size_t> running;
    size_t next = 0;
    while (next < commands.size() || !running.empty()) {
        while (static_cast<int>(running.size()) < parallel && next < commands.size()) {
            std::vector<char*> argv;
            for (const std::string& a : commands[next])
                argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            pid_t pid = 0;
            if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
                ok = false;
            else
                running[pid] = next;
            ++next;
        }
        if (running.empty())
            continue;
        int status = 0;
        const pid_t pid = ::wait(&status);
        const auto done = running.find(pid);
        if (done == running.end())
            continue;
        const bool good = WIFEXITED(status) && WEXITSTATUS(status) == 0;
        ok = ok && good && (!finished || finished(done->second));
        running.erase(done);
    }
    return ok;
}
