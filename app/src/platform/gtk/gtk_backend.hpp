#pragma once

#include <memory>

#include "platform/backend.hpp"

using GApplication = struct _GApplication;

namespace pindrel::platform::gtk {

// GTK 3 + WebKitGTK 4.1. Takes the process's arguments as given to main(), and the application
// the program's launcher has already registered on the session bus as the first instance, if it
// has (the backend then owns it); without one the backend registers its own, unless `alone`:
// another program holds the name, and this instance keeps away from it.
std::unique_ptr<Backend> make_gtk_backend(int argc, char** argv, GApplication* registered = nullptr,
                                          bool alone = false);

}  // namespace pindrel::platform::gtk
