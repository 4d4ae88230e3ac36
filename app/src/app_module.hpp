#pragma once

// The application proper, in a module the launcher loads once it knows that this process is the
// first instance.
using GApplication = struct _GApplication;

namespace pindrel {

inline constexpr char app_module_name[] = "libpindrel-desktop.so";
inline constexpr char app_module_entry[] = "pindrel_run_first_instance";

// What the launcher found of the application's name on the session bus. The module goes on from
// it and never asks the bus again.
enum class BusName : int {
    held_here,       // this process holds it: `registered` is the application
    held_elsewhere,  // another program holds it (the launcher said so): run alone, never hand over
    no_bus,          // there is no session bus: `why` says what went wrong
    refused,         // the bus did not give the name: `why` says why
};

// Runs the application; `registered` is the application the launcher registered on the session
// bus as the first instance (the module takes it over), or null. Answers the exit code.
using AppModuleRun = int(int argc, char** argv, GApplication* registered, BusName name,
                         const char* why);

// The platform data keys by which a later start passes on what the desktop gave it to bring a
// window to the front with (as GApplication's own senders name them).
inline constexpr char startup_id_key[] = "desktop-startup-id";
inline constexpr char activation_token_key[] = "activation-token";

// The registered application keeps the token of the later start being handled under this
// name (object data, a string), from before its "activate" or "command-line" signal until the
// next start.
inline constexpr char pending_activation_token[] = "pindrel-activation-token";

}  // namespace pindrel
