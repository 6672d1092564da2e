/*
 * Hands the process's arguments and standard streams to the command line.
 */
#include <iostream>

#include "StovaneCommandLine.h"

int main(int argc, char** argv) { return StovaneCommandLine(std::cout, std::cerr, std::cin).run(argc, argv); }
