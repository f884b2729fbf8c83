// What an editor's step refuses, for the utility's editor tests:
// "<control>: <message>" for a refused value, "(no control): <message>" for
// any other error, "" when the step passes.
#pragma once

#include "config/formvalues.h"

#include <functional>
#include <string>

namespace parvex::test {

inline std::string Refusal(const std::function<void()>& step) {
    try {
        step();
    } catch (const FieldRefusal& e) {
        return e.Control.toStdString() + ": " + e.what();
    } catch (const std::exception& e) {
        return std::string("(no control): ") + e.what();
    }
    return "";
}

}  // namespace parvex::test
