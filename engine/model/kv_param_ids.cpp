/*
 * Expands KV_PARAMETERS into the table in enumerator order, so a KVparam's value is also its index
 * there. Looking up a name uses that index, giving an empty text when out of range; the reverse
 * lookup searches the table and leaves *param alone on failure.
 */
#include "kv_param_ids.h"

#include <cstddef>

const KVparamEntry kKVparams[77] = {
#define KV_PARAM_ENTRY(name, type) {KVparam::name, #name, KVparamType::type},
    KV_PARAMETERS(KV_PARAM_ENTRY)
#undef KV_PARAM_ENTRY
};

const char* KVparam_name(KVparam param)
{
    const auto at = static_cast<size_t>(param);
    return at < sizeof kKVparams / sizeof kKVparams[0] ? kKVparams[at].name : "";
}

bool KVparam_fromName(const std::string& name, KVparam* param)
{
    for (const KVparamEntry& entry : kKVparams) {
        if (name == entry.name) {
            *param = entry.param;
            return true;
        }
    }
    return false;
}

bool KVparam_is(const std::string& name, KVparam param)
{
    return name == KVparam_name(param);
}
