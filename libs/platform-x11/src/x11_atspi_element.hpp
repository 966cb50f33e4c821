#pragma once
// The focused accessible of an application as an accessible element.

#include <memory>
#include <vector>

#include "x11_atspi.hpp"
#include "x11_atspi_bus.hpp"

namespace kivo::platform::atspi {

// `focused`: the focused objects, each inside the one before it (at least one); `app`: their
// application.
std::unique_ptr<AccessibleElement> make_element(std::vector<ObjectRef> focused, ObjectRef app,
                                                SelectionFallback primary);

}  // namespace kivo::platform::atspi
