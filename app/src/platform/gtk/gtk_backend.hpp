#pragma once

#include <memory>

#include "platform/backend.hpp"

namespace pindrel::platform::gtk {

// GTK 3 + WebKitGTK 4.1. Takes the process's arguments as given to main().
std::unique_ptr<Backend> make_gtk_backend(int argc, char** argv);

}  // namespace pindrel::platform::gtk
