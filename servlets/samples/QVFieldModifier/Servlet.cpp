/*
 * Declares the transformer: the parameter sysSplitField and the objects Splitter and Concatenator,
 * each offering only Get. Its lifecycle and transaction hooks do nothing, apart from the start-up
 * log lines.
 */
#include "Servlet.h"

#include <cstdio>

Servlet::Servlet(char**) {
    SetName("QVFieldModifier");
    servletType = ServletKind::Transformer;
    AddConfigParam("sysSplitField", 20, "^[A-Za-z0-9_]*$", true);
    AddObject("Splitter");
    // Passes the address of the servlet's own member, so Get calls reach that one instance.
    AddMethod("Splitter", "Get", &splitter);
    AddObject("Concatenator");
    AddMethod("Concatenator", "Get", &concatenator);
    std::fprintf(stderr, "Done this\n");
}

void Servlet::init(std::map<std::string, std::string>&) { std::fprintf(stderr, "Done this too!\n"); }

void Servlet::service(std::map<std::string, std::string>&) {}

void Servlet::finish(std::map<std::string, std::string>&) {}

void Servlet::beginTransaction(std::map<std::string, std::string>&) {}

void Servlet::commitTransaction(std::map<std::string, std::string>&) {}

void Servlet::rollBackTransaction(std::map<std::string, std::string>&) {}
