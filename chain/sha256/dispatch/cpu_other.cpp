// A processor without kernels of its own: generic, which needs nothing,
// is all there is.
#include "chain/sha256/dispatch/caps.h"

namespace chain::sha256 {

Caps detectedCaps() {
    return 0;
}

}  // namespace chain::sha256
