/*
 * Entry point: hands the whole process to run, which never returns.
 */
#include "lib.hpp"

int main() { parlune::run(); }
