/*
 * Hands the process arguments to run, whose result becomes the exit status.
 */
#include "run.hpp"

int main(int argc, char** argv) { return tavoombra::run(argc, argv); }
