#pragma once
// The application's locks are the shared PoisonableMutex; these names keep the
// application's code reading kivo::desktop::PoisonableMutex and FatalError.

#include "kivo/poisonable_mutex.hpp"

namespace kivo::desktop {
using kivo::FatalError;
using kivo::PoisonableMutex;
}  // namespace kivo::desktop
