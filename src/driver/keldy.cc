#include "driver/run.h"

int main(int argc, char** argv) { return keldy::driver::run(argc, argv); }
