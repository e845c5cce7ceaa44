#include "EngineRefusal.h"

bool EngineRefusal::lasting(const std::string& resultString, const std::string& model) {
    return resultString == "Engine is halted" || resultString == "Model: " + model + " is suspended";
}
