/*
 * Passes the process arguments to QarvDaemonApplication::main and returns its result.
 */
#include "QarvDaemonApplication.h"

int main(int argc, char** argv) { return QarvDaemonApplication::main(argc, argv); }
