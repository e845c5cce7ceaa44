/*
 * Looks up the servlet registry one level at a time: host, then type, then instance. The read-only
 * overloads do the searching and record the first level that misses. The writable overloads call
 * them on the same map and return their pointers without const. findInstance takes the type from
 * the instance name through typeOf before it searches.
 */
#include "model/Registry.h"

namespace Registry {

// "Pay_2" gives "Pay" and "a_b_c" gives "a"; for "Pay" find returns npos, so substr takes the
// whole name.
std::string typeOf(const std::string& instanceName) { return instanceName.substr(0, instanceName.find('_')); }

ConstLookup findType(const Hosts& hosts, const std::string& host, const std::string& type) {
    ConstLookup found;
    auto h = hosts.find(host);
    if (h == hosts.end()) {
        found.miss = Miss::Host;
        return found;
    }
    auto t = h->second.types.find(type);
    if (t == h->second.types.end()) {
        found.miss = Miss::Type;
        return found;
    }
    found.type = &t->second;
    return found;
}

ConstLookup findInstance(const Hosts& hosts, const std::string& host, const std::string& instance) {
    ConstLookup found = findType(hosts, host, typeOf(instance));
    if (found.miss != Miss::None) return found;
    auto i = found.type->instances.find(instance);
    if (i == found.type->instances.end()) {
        found.miss = Miss::Instance;
        return found;
    }
    found.instance = &i->second;
    return found;
}

namespace {

// The registry is the caller's own to change: the const look-up's pointers
// may be handed back without const.
Lookup writable(const ConstLookup& found) {
    Lookup out;
    out.miss = found.miss;
    out.type = const_cast<ServletTypeInfo*>(found.type);
    out.instance = const_cast<ServletInstanceInfo*>(found.instance);
    return out;
}

}  // namespace

Lookup findType(Hosts& hosts, const std::string& host, const std::string& type) {
    return writable(findType(static_cast<const Hosts&>(hosts), host, type));
}

Lookup findInstance(Hosts& hosts, const std::string& host, const std::string& instance) {
    return writable(findInstance(static_cast<const Hosts&>(hosts), host, instance));
}

}  // namespace Registry
