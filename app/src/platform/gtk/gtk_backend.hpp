#pragma once

#include <memory>
#include <string>

#include "app_module.hpp"
#include "platform/backend.hpp"

namespace pindrel::platform::gtk {

// GTK 3 + WebKitGTK 4.1. Takes the process's arguments as given to main(), and what the
// program's launcher found of the application's name on the session bus: the application it
// registered as the first instance, if it did (the backend then owns it), or why this instance
// runs alone.
std::unique_ptr<Backend> make_gtk_backend(int argc, char** argv, GApplication* registered,
                                          BusName name, std::string why);

}  // namespace pindrel::platform::gtk
