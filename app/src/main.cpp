#include "lib/app.hpp"
#include "lib/packaged_context.hpp"
#include "platform/gtk/gtk_backend.hpp"

int main(int argc, char** argv) {
    return pindrel::run_pindrel(pindrel::platform::gtk::make_gtk_backend(argc, argv),
                                pindrel::make_packaged_context);
}
