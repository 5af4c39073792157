// The emulated-device tests run inside umockdev's preload; the program
// starts itself again under it when started plainly (by ctest, by hand).

#include <gtest/gtest.h>

#include "hidprog/linux/tests/testbed.h"

int main(int argc, char** argv) {
    quell::hid::emul::run_under_umockdev(argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
