#pragma once

// The application proper, in a module the launcher loads once it knows that this process is the
// first instance.
using GApplication = struct _GApplication;

namespace pindrel {

inline constexpr char app_module_name[] = "libpindrel-desktop.so";
inline constexpr char app_module_entry[] = "pindrel_run_first_instance";

// Runs the application; `registered` is the application the launcher registered on the session
// bus as the first instance (the module takes it over), or null. `alone`: another program holds
// the application's name, so this instance neither registers nor hands over. Answers the exit
// code.
using AppModuleRun = int(int argc, char** argv, GApplication* registered, bool alone);

// The platform data keys by which a later start passes on what the desktop gave it to bring a
// window to the front with (as GApplication's own senders name them).
inline constexpr char startup_id_key[] = "desktop-startup-id";
inline constexpr char activation_token_key[] = "activation-token";

// The registered application keeps the token of the later start being handled under this
// name (object data, a string), from before its "activate" or "command-line" signal until the
// next start.
inline constexpr char pending_activation_token[] = "pindrel-activation-token";

}  // namespace pindrel
