// What a servlet program registers as: sent as sysServletType in
// "Register Servlet", and kept by the engine for each servlet type (0 until
// one of the type has registered).
#pragma once

namespace ServletKind {

enum Kind : int { Connector = 1, Transformer = 2, NodeController = 3, Pinger = 4 };

}  // namespace ServletKind
