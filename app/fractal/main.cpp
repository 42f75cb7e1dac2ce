#include "run.hpp"

// Arguments are accepted and ignored: the program has no configuration.
int main() { return fractal::run(); }
