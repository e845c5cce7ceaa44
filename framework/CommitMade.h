// The failure a roll-back answers when the transaction's commit had already
// been made: a request child that served the commit died after its commit
// point and before the framework dropped the id from the open-transaction
// file, so the engine saw no answer and sent "RollBackTransaction". Nothing
// can be rolled back any more; the servlet finishes that commit instead,
// and the requester (the engine's Failed record) is told so.
//
// Thrown by a servlet's rollBackTransaction once it has finished the cut-off
// commit, and by the framework for an id whose end had already been
// recorded; the framework then drops the id as after any end
// (ServletRunnerProc).
#pragma once

#include <stdexcept>
#include <string>

class CommitMade : public std::runtime_error {
public:
    explicit CommitMade(const std::string& id)
        : std::runtime_error("Servlet::rollBackTransaction() - transaction " + id +
                             " had committed: its cut-off commit was finished, nothing rolled back") {}
};
