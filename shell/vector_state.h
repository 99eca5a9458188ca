// The processor's vector state between Qt's code and the runtime's.
#pragma once

namespace qel {

// Qt's drawing and image code leaves the upper halves of the vector
// registers in use. Until they are cleared, every call from the engine's
// code (built for the baseline instruction set) into the C library's
// mathematics, which uses the wider encoding, switches the unit's state at
// a high price: sin over a million elements takes twenty times as long.
// Clears them where the processor has them; does nothing elsewhere.
void ClearVectorUpperState();

}  // namespace qel
