// Builds project files of any version byte by byte, from the file layout of
// each version, independently of the program's own writer.
#pragma once

#include "kv_records.h"

#include <QByteArray>

#include <cstdint>
#include <string>

struct KVprojectFixture {
    uint32_t version = 2980;
    // Files before 2250 hold one silence length in seconds per key.
    float silenceSeconds = 0.0f;
    // The stored multisample count; the project's own count when not set.
    bool overrideCount = false;
    int32_t count = 0;
    // Raw stored bytes of the release-enabled item (files since 2250).
    bool overrideReleaseFlag = false;
    int16_t releaseFlag = 0;
};

QByteArray kvBuildProjectFile(const KVprj& project, const KVprojectFixture& fixture = KVprojectFixture());
// A length-prefixed string as the file stores it (length includes the NUL).
QByteArray kvProjectString(const std::string& text);
