#pragma once
// The focused accessible of an application as an accessible element.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "x11_atspi.hpp"
#include "x11_atspi_bus.hpp"

namespace kivo::platform::atspi {

// `focused`: the focused objects, each inside the one before it (at least one); `app`: their
// application; `innermost`: the interfaces of the last of `focused`, where the search for them has
// learned them (none: asked when needed).
std::unique_ptr<AccessibleElement> make_element(std::vector<ObjectRef> focused, ObjectRef app,
                                                SelectionFallback primary,
                                                std::optional<std::vector<std::string>> innermost = std::nullopt);

}  // namespace kivo::platform::atspi
