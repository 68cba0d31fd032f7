/*
 * Looks up names and the in-use state of a card's inputs, with IsInput guarding the array index
 * and the shift.
 */
#include "core/OVN_DGXData.h"

#include <utility>

namespace {

bool IsInput(int input) {
    return input >= 1 && input <= CDGXInputCount;
}

} // namespace

const std::string& TDGXData::Name(int input) const {
    // Static because the caller receives a reference to it.
    static const std::string empty;
    return IsInput(input) ? Names[static_cast<std::size_t>(input - 1)] : empty;
}

void TDGXData::SetName(int input, std::string name) {
    if (IsInput(input)) Names[static_cast<std::size_t>(input - 1)] = std::move(name);
}

bool TDGXData::InUse(int input) const {
    // The range test comes first: shifting by a negative count or by 32 is undefined.
    return IsInput(input) && (InactiveMask & (std::uint32_t{1} << (input - 1))) == 0;
}
