/*
 * Builds the XML connector: the constructor creates the XML object and declares it with its two
 * methods, and finish releases it after the shared finish has logged.
 */
#include "Servlet.h"

#include <cstdio>
#include <memory>

#include "QVXML.h"

namespace {

// Kept outside the Servlet; declareObject receives only the raw pointer, which stays valid until
// finish resets it.
std::unique_ptr<QVXML> qvXML;

}  // namespace

Servlet::Servlet(char**) {
    qvXML = std::make_unique<QVXML>();
    SetName("QVXML");
    servletType = ServletKind::Connector;
    AddConfigParam("Receive", 4, "", true);
    declareObject("XML", {}, {"Get", "Set"}, qvXML.get());
}

void Servlet::init(std::map<std::string, std::string>&) {
    // Only reports an unset parameter; nothing else depends on it.
    if (!ParamWasSet("Receive")) std::fprintf(stderr, "Parameters not set skipping initialization \n");
}

void Servlet::finish(std::map<std::string, std::string>& request) {
    SampleConnector::finish(request);
    qvXML.reset();
}
