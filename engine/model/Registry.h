// Look-ups in the servlet registry (EngineInfo::hosts: host -> type ->
// instance), so that every command finds an instance, names its type and
// walks the registry the same way. Nothing here adds to the registry or
// logs: a look-up that misses says at which level, and each caller keeps
// its own message for it.
#pragma once

#include <map>
#include <string>

#include "model/HostInfo.h"

namespace Registry {

typedef std::map<std::string, HostInfo> Hosts;

// The type of an instance name: the text before its first "_", or the whole
// name when it has none. A type name that itself holds "_" is therefore not
// found again from its instances' names; registration stores such types
// under the name they were registered with.
std::string typeOf(const std::string& instanceName);

// The level at which a look-up stopped.
enum class Miss { None, Host, Type, Instance };

// A hit points into the registry it came from (map nodes never move); a
// miss leaves the pointers of the missing level and below null.
template <typename Type, typename Instance>
struct Found {
    Found() = default;
    // A writable look-up reads as a read-only one.
    template <typename T, typename I>
    Found(const Found<T, I>& other) : miss(other.miss), type(other.type), instance(other.instance) {}

    Miss miss = Miss::None;
    Type* type = nullptr;
    Instance* instance = nullptr;
};
typedef Found<const ServletTypeInfo, const ServletInstanceInfo> ConstLookup;
typedef Found<ServletTypeInfo, ServletInstanceInfo> Lookup;

// The type `type` on `host` (no instance is looked for).
ConstLookup findType(const Hosts& hosts, const std::string& host, const std::string& type);
Lookup findType(Hosts& hosts, const std::string& host, const std::string& type);

// The instance `instance` on `host`, under typeOf(instance).
ConstLookup findInstance(const Hosts& hosts, const std::string& host, const std::string& instance);
Lookup findInstance(Hosts& hosts, const std::string& host, const std::string& instance);

// Calls visit(hostName, typeName, type, instanceName, instance) for every
// instance, hosts, types and instances each in their map's order.
template <typename HostMap, typename Visit>
void forEachInstance(HostMap& hosts, Visit visit) {
    for (auto& [hostName, host] : hosts)
        for (auto& [typeName, type] : host.types)
            for (auto& [instanceName, instance] : type.instances)
                visit(hostName, typeName, type, instanceName, instance);
}

}  // namespace Registry
