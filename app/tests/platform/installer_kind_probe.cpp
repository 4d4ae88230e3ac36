// Prints the installer kind this copy of the program carries.
#include <cstdio>

#include "platform/installer_mark.hpp"

int main() {
    std::puts(pindrel::platform::installer_kind().c_str());
    return 0;
}
