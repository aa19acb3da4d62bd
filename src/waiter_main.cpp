// The client waiter's entry point (see platform/waiter.hpp).
#include "platform/waiter.hpp"

int main(int argc, char** argv) { return zev::platform::run_waiter(argc, argv); }
