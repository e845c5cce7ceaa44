/*
 * Gives the demonstration connectors lifecycle handlers that only log, a service that does
 * nothing, and declareObject, which registers an object, then its fields, then its methods.
 */
#include "SampleConnector.h"

#include <cstdio>

void SampleConnector::service(std::map<std::string, std::string>&) {}

void SampleConnector::finish(std::map<std::string, std::string>&) { std::fprintf(stderr, "finish called\n"); }

void SampleConnector::beginTransaction(std::map<std::string, std::string>&) {
    std::fprintf(stderr, "beginTransaction called\n");
}

void SampleConnector::commitTransaction(std::map<std::string, std::string>&) {
    std::fprintf(stderr, "commitTransaction called\n");
}

void SampleConnector::rollBackTransaction(std::map<std::string, std::string>&) {
    std::fprintf(stderr, "rollBackTransaction called\n");
}

void SampleConnector::declareObject(const std::string& object, const std::vector<std::string>& fields,
                                    const std::vector<std::string>& methods, ServletObj* obj) {
    // The object is added first, because the field and method calls below name it.
    AddObject(object);
    for (const std::string& field : fields) AddField(object, field);
    // Every listed method is bound to the same obj, so that object's run has to tell the methods
    // apart by sysMethod.
    for (const std::string& method : methods) AddMethod(object, method, obj);
}
