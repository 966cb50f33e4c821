#pragma once
// The application's identity as the application context carries it. The one definition lives
// in kivo/identity.hpp, below every library, so that the libraries spell nothing themselves.

#include "kivo/identity.hpp"

namespace kivo::desktop {

using kivo::kIdentifier;
using kivo::kProductName;
using kivo::kUserAgent;
using kivo::kVersion;

}  // namespace kivo::desktop
