#include "lib.hpp"

int main() { parlune::app_main(); }
