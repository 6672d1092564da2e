/*
 * Hands the command line to QarvEngineMain and returns its exit status.
 */
#include "QarvEngineMain.h"

int main(int argc, char** argv) { return QarvEngineMain::main(argc, argv); }
