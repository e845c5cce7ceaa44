#include "Servlet.h"

#include <cstdio>
#include <memory>

#include "QVXML.h"

namespace {

std::unique_ptr<QVXML> qvXML;

}  // namespace

Servlet::Servlet(char**) {
    qvXML = std::make_unique<QVXML>();
    SetName("QVXML");
    servletType = 1;
    AddConfigParam("Receive", 4, "", true);
    AddObject("XML");
    AddMethod("XML", "Get", qvXML.get());
    AddMethod("XML", "Set", qvXML.get());
}

void Servlet::init(std::map<std::string, std::string>&) {
    if (!ParamWasSet("Receive"))
        std::fprintf(stderr, "Parameters not set skipping initialization \n");
}

void Servlet::service(std::map<std::string, std::string>&) {}

void Servlet::finish(std::map<std::string, std::string>&) {
    std::fprintf(stderr, "finish called\n");
    qvXML.reset();
}

void Servlet::beginTransaction(std::map<std::string, std::string>&) {
    std::fprintf(stderr, "beginTransaction called\n");
}

void Servlet::commitTransaction(std::map<std::string, std::string>&) {
    std::fprintf(stderr, "commitTransaction called\n");
}

void Servlet::rollBackTransaction(std::map<std::string, std::string>&) {
    std::fprintf(stderr, "rollBackTransaction called\n");
}
