#include "chain/sha256/scan_core.h"

namespace chain::sha256::detail {

ScanFn avx512ScanFn() {
    return nullptr;
}

}  // namespace chain::sha256::detail
