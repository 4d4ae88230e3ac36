// One AFL++ program per target (see targets.hpp): one input from standard input. Built by
// scripts/fuzz.sh with afl-g++; also runs as a plain program on a file.
#include <iostream>
#include <iterator>
#include <string>

#include "targets.hpp"

int main() {
    const std::string input((std::istreambuf_iterator<char>(std::cin)),
                            std::istreambuf_iterator<char>());
    pindrel::fuzz::PINDREL_FUZZ_TARGET(input);
    return 0;
}
