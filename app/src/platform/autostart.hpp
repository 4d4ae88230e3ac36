#pragma once

#include "platform/error.hpp"

namespace pindrel::platform {

// The operating system's start-at-login registration of this program, with its launch
// arguments. Never cached: every query reads the system's state.
class Autostart {
  public:
    virtual ~Autostart() = default;
    virtual Result<void> enable() = 0;
    virtual Result<void> disable() = 0;
    virtual Result<bool> is_enabled() = 0;
};

}  // namespace pindrel::platform
