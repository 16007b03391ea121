// The boundary of one reader or writer operation: an allocation failure inside becomes 0x2501.
#pragma once

#include <new>

#include "core/status_codes.hpp"

namespace ostrel {

template <class F>
StatusCode guardAllocation(F&& operation) {
  try {
    return operation();
  } catch (const std::bad_alloc&) {
    return status::kNoMemory;
  }
}

}  // namespace ostrel
