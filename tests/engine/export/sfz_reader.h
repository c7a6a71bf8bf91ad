// An SFZ text read the way the format's readers take it, and the level a
// player gives a region by the SFZ 1 rules.
#pragma once

#include <cctype>
#include <cmath>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

// Each region with its opcodes: those of its group, overridden by its own.
using SfzOpcodes = std::map<std::string, std::string>;

inline bool kvSfzWordChar(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

// The length of "word=" at text[at], 0 when there is none.
inline size_t kvSfzOpcodeAt(const std::string& text, size_t at)
{
    size_t i = at;
    while (i < text.size() && kvSfzWordChar(text[i]))
        ++i;
    return i > at && i < text.size() && text[i] == '=' ? i - at + 1 : 0;
}

// Where an opcode's value ends: at the blanks before the next "word=", at a
// header or at a comment; else at the end of the line.
inline size_t kvSfzValueEnd(const std::string& value)
{
    for (size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '<' || value.compare(i, 2, "//") == 0)
            return i;
        if (std::isspace(static_cast<unsigned char>(value[i]))) {
            size_t next = i;
            while (next < value.size() && std::isspace(static_cast<unsigned char>(value[next])))
                ++next;
            if (kvSfzOpcodeAt(value, next))
                return i;
            i = next - 1;
        }
    }
    return value.size();
}

// "//" starts a comment up to the end of the line, "<name>" a header; an
// opcode's value runs up to the next opcode ("word=" after a blank), header,
// comment or the end of the line, trailing blanks dropped. Anything else, an
// unknown header among them, is an error: *error names the line.
inline std::vector<SfzOpcodes> kvReadSfz(const std::string& text, std::string* error)
{
    static const std::set<std::string> headers = {"control", "global", "master", "group", "region", "curve", "effect"};
    std::vector<SfzOpcodes> regions;
    SfzOpcodes group;
    SfzOpcodes* scope = &group;
    std::istringstream lines(text);
    std::string line;
    int number = 0;
    while (std::getline(lines, line)) {
        ++number;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        size_t at = 0;
        while (at < line.size()) {
            if (std::isspace(static_cast<unsigned char>(line[at]))) {
                ++at;
                continue;
            }
            const std::string rest = line.substr(at);
            if (rest.compare(0, 2, "//") == 0)
                break;
            if (rest[0] == '<') {
                const size_t close = rest.find('>');
                const std::string name = close == std::string::npos ? rest : rest.substr(1, close - 1);
                if (close == std::string::npos || !headers.count(name)) {
                    *error = "line " + std::to_string(number) + ": header <" + name + "> in: " + line;
                    return regions;
                }
                if (name == "region") {
                    regions.push_back(group);
                    scope = &regions.back();
                } else {
                    group.clear();
                    scope = &group;
                }
                at += close + 1;
                continue;
            }
            const size_t opcode = kvSfzOpcodeAt(rest, 0);
            if (!opcode) {
                *error = "line " + std::to_string(number) + ": no opcode at \"" + rest + "\"";
                return regions;
            }
            const std::string value = rest.substr(opcode);
            const size_t end = kvSfzValueEnd(value);
            std::string v = value.substr(0, end);
            while (!v.empty() && std::isspace(static_cast<unsigned char>(v.back())))
                v.pop_back();
            (*scope)[rest.substr(0, opcode - 1)] = v;
            at += opcode + end;
        }
    }
    return regions;
}

inline std::string kvSfzValue(const SfzOpcodes& region, const std::string& key, const std::string& otherwise)
{
    const auto it = region.find(key);
    return it == region.end() ? otherwise : it->second;
}

// The gain in dB a player applies to a region at a velocity: volume, and the
// amplifier's velocity tracking, amp_veltrack percent (100 by default) of the
// default curve, the velocity squared.
inline double kvSfzGainDb(const SfzOpcodes& region, int velocity)
{
    const double volume = std::stod(kvSfzValue(region, "volume", "0"));
    const double track = std::stod(kvSfzValue(region, "amp_veltrack", "100")) / 100.0;
    const double curve = std::pow(velocity / 127.0, 2.0);
    return volume + 20.0 * std::log10((1.0 - track) + track * curve);
}
