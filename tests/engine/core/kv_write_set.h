// A set of files written as an export writes a WAV set: several writers at
// once in one folder, each file through the safe writer. Shared by the safe
// writer's test and kv_write_set, the program that test kills mid-write.
#pragma once

#include "kv_filesystem.h"
#include "kv_records.h"
#include "kv_util.h"

#include <QByteArray>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

const int kSetFiles = 12;
const int kSetWriters = 4;

inline std::string setFile(const std::string& folder, int i)
{
    char name[32];
    std::snprintf(name, sizeof name, "/Set-%03d.wav", 36 + i);
    return folder + name;
}

inline bool writeSet(const std::string& folder)
{
    std::atomic<int> failures{0};
    std::vector<std::thread> writers;
    for (int t = 0; t < kSetWriters; ++t)
        writers.emplace_back([&, t] {
            const QByteArray file(1 << 16, static_cast<char>('a' + t));
            for (int i = t; i < kSetFiles; i += kSetWriters) {
                char message[KV_MSG_SIZE] = "";
                if (!KVutil_writeWholeFile(setFile(folder, i).c_str(), file.constData(),
                                           static_cast<size_t>(file.size()), message, sizeof message))
                    ++failures;
            }
        });
    for (std::thread& w : writers)
        w.join();
    return failures == 0;
}
